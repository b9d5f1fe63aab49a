# The Debian package (scripts/package runs "cpack -G DEB" in the build):
# what cmake/Install.cmake installs under /usr, its dependencies found by
# dpkg-shlibdeps, the service user made at configure time.
find_program(MV_GZIP gzip REQUIRED)
set(MV_PACKAGE_FILES ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${MV_PACKAGE_FILES})

# Debian wants the changelog and the manual pages compressed, without time
# stamps (-n) so that the package is the same each build.
foreach(page mvscheduler.1 mvreport.1)
  add_custom_command(OUTPUT ${MV_PACKAGE_FILES}/${page}.gz
    COMMAND ${MV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/${page} > ${MV_PACKAGE_FILES}/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page})
  list(APPEND MV_PACKAGE_OUTPUTS ${MV_PACKAGE_FILES}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${MV_PACKAGE_FILES}/changelog.gz
  COMMAND ${MV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${MV_PACKAGE_FILES}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
list(APPEND MV_PACKAGE_OUTPUTS ${MV_PACKAGE_FILES}/changelog.gz)
add_custom_target(mv_package_files ALL DEPENDS ${MV_PACKAGE_OUTPUTS})
install(FILES ${MV_PACKAGE_FILES}/mvscheduler.1.gz ${MV_PACKAGE_FILES}/mvreport.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MV_PACKAGE_FILES}/changelog.gz DESTINATION ${MV_INSTALL_DOC})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mvscheduler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "MV report scheduler developers <mvscheduler@mvscheduler.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs a station network's reports unattended on a schedule")
# CPack puts the summary first and indents each line of this by one blank.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The MV report scheduler runs the catalogued reports of a hydrological or
meteorological station network on a schedule, to printers and to PDF,
workbook, HTML, Word, CSV and XML files, with its own report engine. It
catches up every period it owes after an outage, records each period's
fate in a ledger, and tells the operator when something went wrong.
.
One installed program serves any number of site folders; the service
template mvscheduler@.service runs one per site.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://mvscheduler.invalid/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# mvreport links the engine, which dpkg-shlibdeps finds in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/rpengine)
# The demo maker and make-site are Python; the rest is found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql, cups-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# cpack installs what is built; scripts/package builds the targets it needs
# rather than every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
