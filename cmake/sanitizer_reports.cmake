# The thread sanitizer's report folder of a test run (cmake -DDIR=<folder> -DMODE=clear|check -P):
# clear empties it before the first test; check, after the last, fails on any report in it
# and prints each one.
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
  return()
endif()
file(GLOB reports ${DIR}/*)
if(reports)
  foreach(r IN LISTS reports)
    file(READ ${r} text)
    message("==== ${r}\n${text}")
  endforeach()
  list(LENGTH reports n)
  message(FATAL_ERROR "${n} thread-sanitizer report(s) of programs started by the tests in ${DIR}")
endif()
