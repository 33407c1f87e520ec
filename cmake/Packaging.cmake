# Installation of the station's programs and files, and the Debian package
# CPack makes of them (scripts/package builds it). Included after every
# program's folder, so that the programs it names exist as targets.
include(GNUInstallDirs)

set(KAV_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/debian)
set(KAV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kav-station)
set(KAV_PROGRAMS kav-station kav-cli kav-modsim kav-mkimage)
# the line view joins when its program is built
if(TARGET kav-line)
  list(APPEND KAV_PROGRAMS kav-line)
endif()

install(TARGETS ${KAV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB KAV_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${KAV_DOCS} ${PROJECT_SOURCE_DIR}/docs/record.schema.json ${KAV_PACKAGE_FILES}/copyright
  DESTINATION ${KAV_DOC_DIR})
# what kav-station --init copies, found from the program at ../share
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/config/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kav-station/templates)
install(FILES ${KAV_PACKAGE_FILES}/kav-station.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KAV_PACKAGE_FILES}/kav-station.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants man pages and the changelog (of a native package, as this
# one's version has no Debian revision: changelog.gz) compressed, without a time stamp
# (gzip -n), so that two builds give the same package.
find_program(GZIP gzip REQUIRED)
set(compressed "")
foreach(program IN LISTS KAV_PROGRAMS)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP} -n -9 -c ${KAV_PACKAGE_FILES}/man/${program}.1 > ${page}
    DEPENDS ${KAV_PACKAGE_FILES}/man/${program}.1
    VERBATIM)
  list(APPEND compressed ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP} -n -9 -c ${KAV_PACKAGE_FILES}/changelog > ${changelog}
  DEPENDS ${KAV_PACKAGE_FILES}/changelog
  VERBATIM)
list(APPEND compressed ${changelog})
add_custom_target(kav_package_files ALL DEPENDS ${compressed})
install(FILES ${changelog} DESTINATION ${KAV_DOC_DIR})

set(conffiles "")
if(TARGET kav-line)
  # the line view's service, disabled until its settings name the database
  install(FILES ${KAV_PACKAGE_FILES}/kav-line.service DESTINATION lib/systemd/system)
  # it may hold the database's password: root's alone
  install(FILES ${KAV_PACKAGE_FILES}/kav-line.default DESTINATION /etc/default RENAME kav-line
    PERMISSIONS OWNER_READ OWNER_WRITE)
  string(APPEND conffiles "/etc/default/kav-line\n")
  install(FILES ${KAV_PACKAGE_FILES}/kav-line.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME kav-station)
  # not enabled at install; stopped at removal, forgotten at purge
  set(scripts ${PROJECT_BINARY_DIR}/debian-control)
  configure_file(${KAV_PACKAGE_FILES}/kav-line.prerm ${scripts}/prerm COPYONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${KAV_PACKAGE_FILES}/kav-line.postrm ${scripts}/postrm COPYONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(line_scripts ${scripts}/prerm ${scripts}/postrm)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kav-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "KAV Station Developers <station@kav.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "factory test station for KAV Wi-Fi/Bluetooth radio modules")
# the extended description; CPack puts the summary above it and indents it
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A production-line station that tests radio modules of the KAV chip families
over serial ports, up to four at once, and ends every module with PASS or
FAIL, a log, a report and a test record. With it come kav-cli, the line
engineers' offline toolbox, kav-modsim, an emulator of a test fixture's
modules, and kav-mkimage, which builds RAM test images.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time, so dpkg-shlibdeps cannot see them: the SQLite
# and PostgreSQL drivers of the results database and the xcb and offscreen
# platform plug-ins (both in libqt5gui5).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, libqt5sql5-psql, libqt5gui5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
if(conffiles)
  file(WRITE ${PROJECT_BINARY_DIR}/debian-control/conffiles "${conffiles}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/conffiles ${line_scripts})
endif()
include(CPack)

# What the package holds, without the tests, benchmarks and demo that ALL
# builds: scripts/package builds this target, then CPack.
add_custom_target(kav_package_contents DEPENDS ${KAV_PROGRAMS} kav_package_files)
