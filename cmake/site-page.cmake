# Writes the site's page: index.html with its stylesheet inside it, without the stylesheet's
# comments, so that no request stands before the page can be drawn, which the first menu waits
# for; and with the list of the modules that app.js imports, and they in turn, which the page asks
# for while app.js itself loads, so that no module waits for the one that imports it.
#   cmake -DPAGE=index.html -DSTYLE=style.css -DSCRIPTS=dir -DNODE=node -DMODULES=modules.mjs
#     -DOUT=site/index.html -P site-page.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${PAGE} page)
file(READ ${STYLE} style)
# The comments, /* to the next */, which a stylesheet's own text never holds here.
while(TRUE)
  string(FIND "${style}" "/*" from)
  if(from EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${style}" ${from} -1 rest)
  string(FIND "${rest}" "*/" length)
  if(length EQUAL -1)
    message(FATAL_ERROR "${STYLE}: a comment that does not end")
  endif()
  math(EXPR length "${length} + 2")
  string(SUBSTRING "${rest}" 0 ${length} comment)
  string(REPLACE "${comment}" "" style "${style}")
endwhile()
string(REGEX REPLACE "\n\n+" "\n" style "${style}")

# Replaces what in the page with the text given, or fails if the page does not hold it.
function(put_in_place what text)
  string(FIND "${page}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no ${what} to put the build's text in place of")
  endif()
  string(REPLACE "${what}" "${text}" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()
put_in_place("<link rel=\"stylesheet\" href=\"style.css\">" "<style>\n${style}</style>")

# The static imports (import ... from './name.js') of app.js, and of what it imports, in the
# order they are first met, read by the page's own reader of import lines (modules.mjs).
execute_process(COMMAND ${NODE} ${MODULES} ${SCRIPTS} app.js OUTPUT_VARIABLE modules COMMAND_ERROR_IS_FATAL ANY)
put_in_place("[] /* the modules that app.js imports, written in by the build */" "[${modules}]")
file(WRITE ${OUT} "${page}")
