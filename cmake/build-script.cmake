# Writes the default build of a student's program, src/grade/build.sh, as the grader and the page
# take it: a C++ header that holds it as a raw string, or a JavaScript module that exports it.
#   cmake -DSCRIPT=src/grade/build.sh -DOUT=build_script.h -P build-script.cmake
#   cmake -DSCRIPT=src/grade/build.sh -DOUT=site/build.js -P build-script.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${SCRIPT} script)
if(OUT MATCHES "\\.h$")
  if(script MATCHES "\\)build\"")
    message(FATAL_ERROR "${SCRIPT} holds )build\", which would end the header's raw string")
  endif()
  set(text "// Made by the build from ${SCRIPT}: the default build of a student's program.
#include <string_view>
namespace grade {
constexpr std::string_view kDefaultBuild = R\"build(${script})build\";
}  // namespace grade
")
else()
  if(script MATCHES "[\t\r]")
    message(FATAL_ERROR "${SCRIPT} holds a tab or a carriage return, which the module does not write out")
  endif()
  string(REPLACE "\\" "\\\\" js "${script}")
  string(REPLACE "'" "\\'" js "${js}")
  string(REPLACE "\n" "\\n" js "${js}")
  set(text "// Made by the build from ${SCRIPT}: the default build of a student's program.
export const DEFAULT_BUILD = '${js}';
")
endif()
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
