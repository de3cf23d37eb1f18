# Installation layout and the Debian package.
include(GNUInstallDirs)

foreach(target corvane-control-center corvane corvane-devsim corvane-server)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET corvane-control-center)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane-control-center.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/app/icons/corvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME corvane-control-center.svg)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/config/corvane.conf.sample
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)
if(TARGET corvane-server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane-server.service DESTINATION lib/systemd/system)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/control-api.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane developers <dev@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control center for HDMI-over-IP extenders (GUI, CLI, control server and device simulator)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libpugixml1v5")
set(CPACK_STRIP_FILES ON)
include(CPack)
