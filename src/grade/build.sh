# The default build of a student's program, run in the folder of their files: every C source
# (.c) compiled as C17 and every C++ source (.cc .cpp .cxx .c++ .C) as C++20, wherever it stands
# in the folder's tree, with every folder that holds a header searched for includes; then all
# linked into ./addrtrans, as C++ where any source is C++. Hidden folders are passed over. Every
# path comes from find as ./name, so that no file's name is ever read as an option.
set -e
objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT
CPATH=$(find . -name '.?*' -prune -o -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' \
  -o -name '*.h++' -o -name '*.H' \) -exec sh -c 'for f; do printf "%s:" "${f%/*}"; done' sh {} +)
export CPATH
find . -name '.?*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \
  -o -name '*.c++' -o -name '*.C' \) -exec sh -c '
  objects=$1
  shift
  batch=$(mktemp -d "$objects/XXXXXX")
  n=0
  for f; do
    n=$((n + 1))
    case $f in
      *.c) cc -std=gnu17 -O2 -c -o "$batch/$n.o" "$f" ;;
      *) c++ -std=gnu++20 -O2 -c -o "$batch/$n.o" "$f" && : > "$objects/c++" ;;
    esac || exit 1
  done' sh "$objects" {} +
set -- "$objects"/*/*.o
if [ ! -e "$1" ]; then
  echo 'error: no source file to build: no .c, .cc, .cpp, .cxx, .c++ or .C file' >&2
  exit 1
fi
if [ -e "$objects/c++" ]; then
  c++ -O2 -o addrtrans "$@" -lm
else
  cc -O2 -o addrtrans "$@" -lm
fi
