# Helpers shared by the build files. Sources are found by pattern so that a new unit
# needs no edit of a build file.
function(vexa_glob out)
  set(files)
  foreach(p IN LISTS ARGN)
    file(GLOB_RECURSE f CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${p})
    list(APPEND files ${f})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A library that may not have sources yet still exists as a target.
function(vexa_library name kind)
  if(ARGN)
    add_library(${name} ${kind} ${ARGN})
  else()
    add_library(${name} ${kind} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
endfunction()

function(vexa_tools)
  file(GLOB entries CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*)
  foreach(e IN LISTS entries)
    get_filename_component(n ${e} NAME_WE)
    if(IS_DIRECTORY ${e})
      file(GLOB_RECURSE src CONFIGURE_DEPENDS ${e}/*.cpp ${e}/*.c)
    elseif(e MATCHES "\\.(cpp|c)$")
      set(src ${e})
    else()
      continue()
    endif()
    if(src)
      add_executable(${n} ${src})
      target_link_libraries(${n} PRIVATE vexa wlan_bytes)
      set_property(GLOBAL APPEND PROPERTY VEXA_TOOLS ${n})
    endif()
  endforeach()
endfunction()

# vexa_export_headers(<target> <INTERFACE|PUBLIC|PRIVATE> <pattern>...)
# For a folder that holds the headers of more than one library (common/, dal/TI/,
# vzSupp/inc/): the target's include path gets exactly the headers the patterns name, not
# their whole folder. Each becomes a one-line forwarding header in
# <build>/exports/<target>/; a header the forwarder leads to still finds its neighbours
# as it always did, but the user of the target sees only the exported names.
function(vexa_export_headers target scope)
  vexa_glob(headers ${ARGN})
  if(NOT headers)
    message(FATAL_ERROR "vexa_export_headers(${target}): nothing matches ${ARGN}")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/exports/${target})
  set(names)
  foreach(h IN LISTS headers)
    get_filename_component(n ${h} NAME)
    list(APPEND names ${n})
    # Written only when the text changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${dir}/${n} CONTENT "// Generated: ${target} exports this header.\n#include \"${h}\"\n"
         @ONLY)
  endforeach()
  file(GLOB old ${dir}/*)
  foreach(o IN LISTS old)
    get_filename_component(n ${o} NAME)
    if(NOT n IN_LIST names)
      file(REMOVE ${o})
    endif()
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${dir}>)
endfunction()

# Thread-sanitizer builds: the programs the tests start as children (the daemons, the radio,
# the tools) get their run-time options built in (cmake/tsan_options.cpp), so that their
# reports land in <build>/sanitizer-reports/ whatever environment a test gives them; the
# test run fails on any file there (tests/CMakeLists.txt). The test programs themselves
# report on standard error and end with a failure.
function(vexa_sanitizer_options dir)
  add_library(tsan_options OBJECT ${CMAKE_SOURCE_DIR}/cmake/tsan_options.cpp)
  target_compile_definitions(tsan_options PRIVATE
    VEXA_TSAN_LOG_PATH="${CMAKE_BINARY_DIR}/sanitizer-reports/report")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${t} PRIVATE tsan_options)
    endif()
  endforeach()
endfunction()
