# The default build of a student's program, run in the folder of their files, in the language of
# its sources, wherever they stand in the folder's tree; hidden folders are passed over, and every
# path comes from find as ./name, so that no file's name is ever read as an option.
# - C and C++: every C source (.c) compiled as C17 and every C++ source (.cc .cpp .cxx .c++ .C) as
#   C++20, with every folder that holds a header searched for includes; then all linked into
#   ./addrtrans, as C++ where any source is C++.
# - Java, where there is no C or C++ source: every .java compiled together, and the classes made
#   one executable jar, its main class the one class with a main method (or, of several, Main or
#   Addrtrans), behind a line of shell that runs it: ./addrtrans is that one file.
# - Python, where there is no other source: every .py checked for its syntax, then all of them
#   made one zip application, ./addrtrans, that runs the one .py file (or, of several, __main__.py,
#   main.py or addrtrans.py, nearest the top, or else the one file that tests for __main__).
# Java's virtual machine reserves far more address space than it uses; its flags bound what it
# reserves, so that a compiler runs within a build's memory limit and a program within a case's.
set -e
objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT

# Whether the folder's tree holds a file that find's tests given match.
holds() {
  [ -n "$(find . -name '.?*' -prune -o -type f \( "$@" \) -print | head -n 1)" ]
}

c_sources='-name *.c -o -name *.cc -o -name *.cpp -o -name *.cxx -o -name *.c++ -o -name *.C'

build_c() {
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
  if [ -e "$objects/c++" ]; then
    c++ -O2 -o addrtrans "$@" -lm
  else
    cc -O2 -o addrtrans "$@" -lm
  fi
}

build_java() {
  # -XX:-UsePerfData keeps the JVM from leaving its hsperfdata folder in /tmp, whatever TMPDIR says.
  tools='-J-XX:+UseSerialGC -J-XX:TieredStopAtLevel=1 -J-Xmx512m -J-XX:ReservedCodeCacheSize=64m
    -J-XX:CompressedClassSpaceSize=64m -J-XX:-UsePerfData'
  mkdir "$objects/classes"
  # shellcheck disable=SC2086
  find . -name '.?*' -prune -o -type f -name '*.java' -exec javac $tools -encoding UTF-8 -nowarn \
    -d "$objects/classes" {} +
  # The top-level classes, by their full names, and those that javap shows with a main method.
  classes=$(cd "$objects/classes" && find . -name '*.class' ! -name '*$*' | sed 's|^\./||; s|\.class$||; s|/|.|g')
  # shellcheck disable=SC2086
  mains=$(javap $tools -public -cp "$objects/classes" $classes | awk '
    /^[a-z ]*(class|interface|enum|record) / {
      for (i = 1; i <= NF; i++) if ($i ~ /^(class|interface|enum|record)$/) { name = $(i + 1); break }
      sub(/<.*/, "", name)
    }
    /^  public static void main\(java\.lang\.String(\[\]|\.\.\.)\)/ { print name }')
  if [ "$(printf '%s\n' "$mains" | awk 'NF' | wc -l)" -eq 1 ]; then
    main=$mains
  else
    main=$(printf '%s\n' "$mains" | grep -E '(^|[.])(Main|Addrtrans)$' | head -n 1)
  fi
  if [ -z "$main" ]; then
    if [ -z "$mains" ]; then
      echo 'error: no class has a main method: public static void main(String[] args)' >&2
    else
      echo "error: several classes have a main method, and none is Main:" $mains >&2
    fi
    exit 1
  fi
  # shellcheck disable=SC2086
  jar $tools --create --file "$objects/program.jar" --main-class "$main" -C "$objects/classes" .
  # A jar is a zip, which java reads from its end, so the line of shell before it does no harm.
  {
    printf '#!/bin/sh\n'
    printf 'MALLOC_ARENA_MAX=2 exec java -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -XX:CICompilerCount=1 '
    printf -- '-Xmx64m -Xss1m -XX:ReservedCodeCacheSize=16m -XX:CompressedClassSpaceSize=32m '
    printf -- '-XX:MaxMetaspaceSize=64m -XX:-UsePerfData -jar "$0" "$@"\n'
    cat "$objects/program.jar"
  } > addrtrans
  chmod +x addrtrans
}

build_python() {
  find . -name '.?*' -prune -o -type f -name '*.py' -print0 > "$objects/sources"
  python3 - "$objects/sources" << 'PYTHON'
import os, re, sys, zipfile

with open(sys.argv[1], 'rb') as f:
    paths = [name[2:].decode('utf-8', 'surrogateescape') for name in f.read().split(b'\0') if name]
failed = False
for path in paths:
    try:
        with open(path, 'rb') as f:
            compile(f.read(), './' + path, 'exec')
    except SyntaxError as e:
        print('./%s:%s: error: %s' % (path, e.lineno or 0, e.msg), file=sys.stderr)
        failed = True
if failed:
    sys.exit(1)
nearest = sorted(paths, key=lambda p: (p.count('/'), p))
named = [p for p in nearest if os.path.basename(p) in ('__main__.py', 'main.py', 'addrtrans.py')]
tested = []
for path in paths:
    with open(path, 'rb') as f:
        if re.search(rb'__name__\s*==\s*[\'"]__main__[\'"]', f.read()):
            tested.append(path)
main = paths[0] if len(paths) == 1 else named[0] if named else tested[0] if len(tested) == 1 else None
if main is None:
    print('error: which .py file to run, of %s? Name it main.py' % ', '.join(tested or paths), file=sys.stderr)
    sys.exit(1)
folder, module = os.path.split(main[:-3])
# The main file runs as __main__, with its own folder first on the path, as when it is run itself.
start = ('import os, runpy, sys\n'
         'sys.path[0] = os.path.join(sys.path[0], %r)\n'
         'runpy.run_module(%r, run_name="__main__", alter_sys=True)\n' % (folder, module))
with open('addrtrans', 'wb') as f:
    f.write(b'#!/usr/bin/env python3\n')
    with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:
        for path in paths:
            z.write(path, path)
        if main != '__main__.py':
            z.writestr('__main__.py', start)
os.chmod('addrtrans', 0o755)
PYTHON
}

# shellcheck disable=SC2086
if (set -f; holds $c_sources); then
  build_c
elif holds -name '*.java'; then
  build_java
elif holds -name '*.py'; then
  build_python
else
  echo 'error: no source file to build: no .c, .cc, .cpp, .cxx, .c++, .C, .java or .py file' >&2
  exit 1
fi
