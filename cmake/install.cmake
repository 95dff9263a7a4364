# What `cmake --install build/<preset> --prefix P` puts where. Three components:
#   runtime  the daemons (P/sbin), the tools and demo_client (P/bin), libvexa.so.1
#   dev      the public headers (P/include/vexa), the libvexa.so link, P/lib/pkgconfig/libvexa.pc
#   sim      the simulated radio tiwlan-sim (P/bin), which a handset image leaves out
# Without --component all three are installed; a handset image takes
# `--component runtime` (and `dev` for a tree that applications are built against).
include(GNUInstallDirs)

# The headers a client of libvexa includes: the client calls and their protocol, the shared
# records with their texts and dumps, the reconnecting channel, the event loop and the
# site-survey table. They include one another by bare name.
set(vexa_public_headers
    lib/vexa_api.h lib/wlan_records.h lib/wlan_ipc.h lib/wlan_applib.h lib/wlan_strings.h lib/wlan_dump.h
    lib/fd_ipc.h common/fd_server.h common/lib_sitesurvey.h)
set(vexa_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/vexa)

# The installed programs find the library beside them, wherever the tree is put.
file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH _sbin_to_lib /${CMAKE_INSTALL_SBINDIR} /${CMAKE_INSTALL_LIBDIR})

install(TARGETS vexa LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
foreach(h IN LISTS vexa_public_headers)
  install(FILES ${CMAKE_SOURCE_DIR}/${h} DESTINATION ${vexa_install_includedir} COMPONENT dev)
endforeach()

foreach(t cellard keysmith)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/${_sbin_to_lib}")
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
  endif()
endforeach()
get_property(_tools GLOBAL PROPERTY VEXA_TOOLS)
foreach(t IN LISTS _tools)
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endforeach()
if(TARGET tiwlan-sim)
  install(TARGETS tiwlan-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
endif()

# libvexa.pc names the prefix the tree is installed under (--prefix), not the staging
# directory DESTDIR puts it in: a cross build finds a staged tree through
# PKG_CONFIG_SYSROOT_DIR. The prefix is known only when the install runs, so the file is
# written then, straight into the tree (two installs of one build may run at once).
get_target_property(_vexa_version vexa VERSION)
foreach(d LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${d}}")
    set(_pc_${d} "${CMAKE_INSTALL_${d}}")
  else()
    set(_pc_${d} "\${prefix}/${CMAKE_INSTALL_${d}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_file "${CMAKE_INSTALL_LIBDIR}/pkgconfig/libvexa.pc")
else()
  set(_pc_file "\${VEXA_PC_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/libvexa.pc")
endif()
install(CODE "
  get_filename_component(VEXA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(VEXA_PC_LIBDIR [[${_pc_LIBDIR}]])
  set(VEXA_PC_INCLUDEDIR [[${_pc_INCLUDEDIR}]])
  set(VEXA_PC_VERSION ${_vexa_version})
  set(_pc \"\$ENV{DESTDIR}${_pc_file}\")
  message(STATUS \"Installing: \${_pc}\")
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/libvexa.pc.in]] \"\${_pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_pc}\")
  " COMPONENT dev)
