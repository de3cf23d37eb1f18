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

# Installed copies of the sample leave out the simulator's key and IV: one in /usr/share/doc that
# anyone may read, and /etc/corvane/corvane.conf (a conffile, root:root 0600) for the service.
set(CORVANE_CONFIG_DIR /etc/corvane CACHE PATH "where the package puts corvane.conf")
set(sample ${CMAKE_SOURCE_DIR}/config/corvane.conf.sample)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sample})
file(READ ${sample} sample_text)
string(REGEX REPLACE "# development pair:[^\n]*\n(#[^\n]*\n)*cipherKey = [^\n]*\ncipherIv = [^\n]*\n" ""
       keyless_text "${sample_text}")
if(keyless_text MATCHES "(^|\n)[ \t]*(cipherKey|cipherIv|apiToken|mqttPassword)[ \t]*=")
  message(FATAL_ERROR "config/corvane.conf.sample: a secret is still set after leaving out the development pair")
endif()
set(keyless_sample ${CMAKE_BINARY_DIR}/packaging/corvane.conf.sample)
file(CONFIGURE OUTPUT ${keyless_sample} CONTENT "${keyless_text}" @ONLY)
install(FILES ${keyless_sample} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)
install(FILES ${keyless_sample} DESTINATION ${CORVANE_CONFIG_DIR} RENAME corvane.conf
        PERMISSIONS OWNER_READ OWNER_WRITE)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/conffiles CONTENT "${CORVANE_CONFIG_DIR}/corvane.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)

# Manual pages, compressed as Debian installs them.
find_program(GZIP gzip REQUIRED)
set(man_pages corvane corvane-devsim corvane-server)
if(TARGET corvane-control-center)
  list(APPEND man_pages corvane-control-center)
endif()
foreach(page ${man_pages})
  set(page_source ${CMAKE_SOURCE_DIR}/man/${page}.1)
  set(page_gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${page_gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${GZIP} ${page_source} ${page_gz}
                     DEPENDS ${page_source} VERBATIM)
  list(APPEND man_outputs ${page_gz})
  install(FILES ${page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
if(TARGET corvane-server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane-server.service DESTINATION lib/systemd/system)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/control-api.md ${CMAKE_SOURCE_DIR}/docs/web-api.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)
  # The web panel's files, served from webRoot's default (server/CMakeLists.txt).
  if(EXISTS ${CMAKE_SOURCE_DIR}/web)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/web)
  endif()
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
