# Writes the site's page: index.html with its stylesheet inside it, without the stylesheet's
# comments, so that no request stands before the page can be drawn, which the first menu waits
# for. The build then takes the comments out of its inline script (strip-comments.mjs).
#   cmake -DPAGE=index.html -DSTYLE=style.css -DOUT=page/index.html -P site-page.cmake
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

file(WRITE ${OUT} "${page}")
