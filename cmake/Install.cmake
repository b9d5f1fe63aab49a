# Installed layout (cmake --install, and the Debian package of scripts/package):
#   bin/mvscheduler, bin/mvreport
#   lib/mvscheduler/librpeng32.so        the engine, private to the program
#   include/mvscheduler/rpeng.h          its C interface
#   share/mvscheduler/help/              the operators' help (found by the program)
#   share/mvscheduler/demo/              demo reports, demo maker, make-site
#   share/doc/mvscheduler/               README and docs
#   lib/systemd/system/                  mvscheduler@.service, and the
#                                        one-shot mvscheduler-run-due@ pair
#   lib/sysusers.d/mvscheduler.conf      the service's system user
# The site folders (schedule file, catalogs, ledger) are not installed: each
# is made by its operator (share/mvscheduler/demo/make-site makes a demo one)
# and named with --dir.
include(GNUInstallDirs)

set(MV_INSTALL_DATA ${CMAKE_INSTALL_DATADIR}/mvscheduler)
set(MV_INSTALL_DOC ${CMAKE_INSTALL_DATADIR}/doc/mvscheduler)

if(TARGET mvscheduler)
  install(TARGETS mvscheduler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_BINARY_DIR}/src/ui/help/ DESTINATION ${MV_INSTALL_DATA}/help
          PATTERN "*.hhp" EXCLUDE PATTERN "*.hhc" EXCLUDE PATTERN "*.hhk" EXCLUDE
          PATTERN "chmcmd.log" EXCLUDE PATTERN "*.chm" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/src/ui/MVVidUduzadev.chm DESTINATION ${MV_INSTALL_DATA} OPTIONAL)
endif()
install(TARGETS mvreport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS rpeng32 LIBRARY DESTINATION lib/mvscheduler)
install(FILES ${PROJECT_SOURCE_DIR}/rpengine/include/rpeng.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mvscheduler)

file(GLOB MV_DEMO_REPORTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/rpengine/demo/*.xml)
install(FILES ${MV_DEMO_REPORTS} DESTINATION ${MV_INSTALL_DATA}/demo/reports)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make_demo.py ${PROJECT_SOURCE_DIR}/scripts/demo/demo_files.py
                 ${PROJECT_SOURCE_DIR}/packaging/make-site
        DESTINATION ${MV_INSTALL_DATA}/demo)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${MV_INSTALL_DOC})
file(GLOB MV_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${MV_DOCS} DESTINATION ${MV_INSTALL_DOC})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${MV_INSTALL_DOC})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/mvscheduler@.service
              ${PROJECT_SOURCE_DIR}/packaging/mvscheduler-run-due@.service
              ${PROJECT_SOURCE_DIR}/packaging/mvscheduler-run-due@.timer
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sysusers.conf DESTINATION lib/sysusers.d RENAME mvscheduler.conf)
