# cmake -DSOURCE_DIR=<top> -P check_trace_calls.cmake
# Fails when a source of keysmith's libraries traces beside its one trace facility
# (vzSupp/inc/supp_trace.h): a trace level written as a number, a toolkit trace entry or a
# service trace line called outside the units that define them, or a trace macro of its own.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_trace_calls: SOURCE_DIR is not set")
endif()

# Each rule: what it finds, the pattern, and the files that may hold it.
set(rules number entry line macro)
set(number_what "a trace level given as a number")
set(number_pattern "VZSTK_(TraceEnabled|SetTraceLevel)[ \t]*\\([ \t]*[0-9]")
set(number_allowed)
set(entry_what "a toolkit trace entry called beside SUPP_TRACE")
set(entry_pattern "VZSTK_Trace(Error|Warning|Normal|Detail)[ \t]*\\(")
set(entry_allowed vzSupp/inc/vzstk_trace.h vzSupp/common/vzstk_trace.cpp)
set(line_what "a service trace line written beside SUPP_TRACE")
set(line_pattern "TISMgrTrace(Hex)?[ \t]*\\(")
set(line_allowed vzSupp/inc/keysmith_trace.h vzSupp/common/keysmith_trace.cpp)
set(macro_what "a trace macro of its own")
set(macro_pattern "#[ \t]*define[ \t]+[A-Za-z0-9_]*TRACE[A-Za-z0-9_]*\\(")
set(macro_allowed vzSupp/inc/supp_trace.h vzSupp/common/vzstk_trace.cpp)

set(files)
foreach(folder vzSupp dcf1 vzCert vzLib_OSSL inc)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.c)
  list(APPEND files ${found})
endforeach()
list(LENGTH files count)
if(count LESS 100)
  message(FATAL_ERROR "check_trace_calls: only ${count} sources under ${SOURCE_DIR}")
endif()

set(faults 0)
foreach(f IN LISTS files)
  foreach(rule IN LISTS rules)
    if(f IN_LIST ${rule}_allowed)
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${f} hits REGEX "${${rule}_pattern}")
    foreach(hit IN LISTS hits)
      string(STRIP "${hit}" hit)
      message(NOTICE "${f}: ${${rule}_what}: ${hit}")
      math(EXPR faults "${faults} + 1")
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} trace calls beside SUPP_TRACE and SUPP_TRACE_DATA (supp_trace.h)")
endif()
message(STATUS "${count} sources of keysmith trace through supp_trace.h alone")
