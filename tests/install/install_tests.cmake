# The installed tree. install.tree: what `cmake --install` of this build gives (also staged
# with DESTDIR and without the simulated radio), every program and library built for the
# build's machine; install.exports: the dynamic symbols of the installed libvexa.so.1 (a
# sanitized library carries the sanitizers' own). test_install builds a C client against
# the installed tree and runs it against the installed cellard (host builds only).
set(vexa_elf_machine "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(vexa_elf_machine 62)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(vexa_elf_machine 40)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^aarch64")
  set(vexa_elf_machine 183)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vexa_elf_class 2)
else()
  set(vexa_elf_class 1)
endif()
set(vexa_install_check ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DELF_MACHINE=${vexa_elf_machine}
    -DELF_CLASS=${vexa_elf_class} -DNM=${CMAKE_NM})
add_test(NAME install.tree COMMAND ${vexa_install_check} -DMODE=tree -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install.tree
         -DGOLDEN=${CMAKE_SOURCE_DIR}/tests/golden/install_tree.txt -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
if(NOT VEXA_SANITIZE)
  add_test(NAME install.exports
           COMMAND ${vexa_install_check} -DMODE=exports -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install.exports
                   -DGOLDEN=${CMAKE_SOURCE_DIR}/tests/golden/libvexa_exports.txt
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
endif()
if(TARGET test_install)
  target_compile_definitions(test_install PRIVATE VEXA_CMAKE_COMMAND="${CMAKE_COMMAND}"
                             VEXA_BUILD_DIR="${CMAKE_BINARY_DIR}" VEXA_C_COMPILER="${CMAKE_C_COMPILER}")
  # Everything the install copies.
  get_property(vexa_tool_targets GLOBAL PROPERTY VEXA_TOOLS)
  foreach(t vexa cellard keysmith tiwlan-sim ${vexa_tool_targets})
    if(TARGET ${t})
      add_dependencies(test_install ${t})
    endif()
  endforeach()
endif()
