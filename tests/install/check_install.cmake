# Checks what `cmake --install` of this build gives, run as `cmake -P` by the tests:
#   MODE=tree     the tree under a fresh prefix is the one of tests/golden/install_tree.txt,
#                 every program and library in it is an ELF file of the build's machine,
#                 libvexa.pc names the prefix; then once more with DESTDIR, a prefix of its
#                 own and only the runtime and dev components: the same tree without the
#                 simulated radio, and libvexa.pc names the prefix, not the staging directory.
#   MODE=exports  the dynamic symbols libvexa.so.1 of the installed tree defines
#                 (`nm -D --defined-only`) are those of tests/golden/libvexa_exports.txt.
# Variables: MODE, BUILD_DIR, WORK_DIR (removed and made anew), GOLDEN, ELF_MACHINE and
# ELF_CLASS (the e_machine and EI_CLASS values the files must have; empty: not checked),
# NM (for exports).
cmake_minimum_required(VERSION 3.25)

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Installs the build into ${dest}${prefix}: the components given one after the other, or
# all of them.
function(install_into dest prefix)
  set(runs ${ARGN})
  if(NOT runs)
    set(runs all)
  endif()
  foreach(c IN LISTS runs)
    set(args --install "${BUILD_DIR}" --prefix "${prefix}")
    if(NOT c STREQUAL "all")
      list(APPEND args --component ${c})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${dest}" ${CMAKE_COMMAND} ${args}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cmake ${args} with DESTDIR=${dest} failed (${rc}):\n${out}")
    endif()
  endforeach()
endfunction()

# The lines of a golden file without comments and blank lines.
function(read_golden file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing golden file ${file}")
  endif()
  file(STRINGS "${file}" lines)
  list(FILTER lines EXCLUDE REGEX "^(#.*)?$")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Reports the lines only one of the two sorted lists has.
function(compare what want got)
  set(missing ${want})
  list(REMOVE_ITEM missing ${got})
  set(extra ${got})
  list(REMOVE_ITEM extra ${want})
  if(missing OR extra)
    list(JOIN missing "\n  " m)
    list(JOIN extra "\n  " e)
    fail("${what} differs from the golden list.\nmissing:\n  ${m}\nnot in the list:\n  ${e}")
  endif()
endfunction()

# The files and links below root, one line each: "path" or "path -> target".
function(tree_of root out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT files)
  set(lines)
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${root}/${f}")
      file(READ_SYMLINK "${root}/${f}" target)
      list(APPEND lines "${f} -> ${target}")
    else()
      list(APPEND lines "${f}")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Every program and shared library is an ELF file for the build's machine.
function(check_elf root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/bin/*" "${root}/sbin/*" "${root}/lib/*.so*")
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${f}")
      continue()
    endif()
    file(READ "${f}" head LIMIT 20 HEX)
    string(SUBSTRING "${head}" 0 8 magic)
    string(SUBSTRING "${head}" 8 2 class)
    string(SUBSTRING "${head}" 36 4 machine)  # e_machine, little endian
    string(SUBSTRING "${machine}" 2 2 hi)
    string(SUBSTRING "${machine}" 0 2 lo)
    math(EXPR machine "0x${hi}${lo}")
    math(EXPR class "0x${class}")
    if(NOT magic STREQUAL "7f454c46")
      fail("${f} is not an ELF file")
    elseif(ELF_MACHINE AND NOT (machine EQUAL ELF_MACHINE AND class EQUAL ELF_CLASS))
      fail("${f} is ELF class ${class} machine ${machine}, not class ${ELF_CLASS} machine ${ELF_MACHINE}")
    endif()
  endforeach()
endfunction()

function(check_pc_prefix pc prefix)
  if(NOT EXISTS "${pc}")
    fail("no ${pc}")
    return()
  endif()
  file(STRINGS "${pc}" first REGEX "^prefix=")
  if(NOT first STREQUAL "prefix=${prefix}")
    fail("${pc} says ${first}, not prefix=${prefix}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(MODE STREQUAL "tree")
  read_golden("${GOLDEN}" want)
  set(prefix "${WORK_DIR}/prefix")
  install_into("" "${prefix}")
  tree_of("${prefix}" got)
  compare("The tree installed under ${prefix}" "${want}" "${got}")
  check_elf("${prefix}")
  check_pc_prefix("${prefix}/lib/pkgconfig/libvexa.pc" "${prefix}")

  # A handset image: staged with DESTDIR, without the simulated radio.
  set(stage "${WORK_DIR}/stage")
  install_into("${stage}" "/opt/vexa" runtime dev)
  tree_of("${stage}/opt/vexa" got)
  set(want_image ${want})
  list(FILTER want_image EXCLUDE REGEX "^bin/tiwlan-sim$")
  compare("The runtime and dev components staged under ${stage}/opt/vexa" "${want_image}" "${got}")
  check_pc_prefix("${stage}/opt/vexa/lib/pkgconfig/libvexa.pc" "/opt/vexa")
  file(GLOB elsewhere LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
  if(NOT elsewhere STREQUAL "opt")
    fail("DESTDIR=${stage} got ${elsewhere}, not only opt")
  endif()
elseif(MODE STREQUAL "exports")
  read_golden("${GOLDEN}" want)
  install_into("" "${WORK_DIR}/prefix" runtime)
  set(lib "${WORK_DIR}/prefix/lib/libvexa.so.1")
  execute_process(COMMAND "${NM}" -D --defined-only "${lib}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${lib} failed (${rc}): ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(got)
  foreach(l IN LISTS lines)
    string(REGEX MATCH "[^ ]+ [^ ]+$" l "${l}")  # type and name, without the address
    list(APPEND got "${l}")
  endforeach()
  list(SORT got)
  compare("nm -D --defined-only ${lib}" "${want}" "${got}")
else()
  message(FATAL_ERROR "MODE must be tree or exports")
endif()

if(failures EQUAL 0)
  file(REMOVE_RECURSE "${WORK_DIR}")
else()
  message(FATAL_ERROR "${failures} check(s) failed; the trees are kept in ${WORK_DIR}")
endif()
