# Install layout and the Debian package.
include(GNUInstallDirs)
# Where the Debian package puts everything.
set(QWIBIT_PACKAGE_PREFIX /usr)

foreach(program qwibit-keyboard qwibit-keygen qwibit-phone qwibit-send)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
  endif()
endforeach()

# Manual pages made from each program's --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN AND NOT APPLE)
  set(man_pages)
  foreach(entry "qwibit-keyboard|type on your phone from this computer's keyboard"
                "qwibit-keygen|make the desktop's signing key for Qwibit键盘"
                "qwibit-phone|reference phone receiver for Qwibit键盘"
                "qwibit-send|type text on your phone from the command line")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # PERL_UNICODE=A: help2man takes --name as UTF-8 text instead of bytes it
    # would encode a second time.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 PERL_UNICODE=A ${HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr
              --section 1 --name ${summary} --output ${page}
              $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program}
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(qwibit_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(NOT APPLE)
  install(FILES ${CMAKE_SOURCE_DIR}/data/com.qwibit.keyboard.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The desktop starts the app, and runs its actions, over D-Bus; the bus
  # needs the program's full path, the packaged one.
  set(QWIBIT_SERVICE_PROGRAM ${QWIBIT_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/qwibit-keyboard)
  configure_file(${CMAKE_SOURCE_DIR}/data/com.qwibit.keyboard.service.in
                 ${CMAKE_BINARY_DIR}/com.qwibit.keyboard.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/com.qwibit.keyboard.service
          DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
  install(FILES ${CMAKE_SOURCE_DIR}/data/com.qwibit.keyboard.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  configure_file(${CMAKE_SOURCE_DIR}/data/com.qwibit.keyboard.metainfo.xml
                 ${CMAKE_BINARY_DIR}/com.qwibit.keyboard.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/com.qwibit.keyboard.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # A system-wide key settings file may be placed here; the per-user one wins.
  install(FILES ${CMAKE_SOURCE_DIR}/data/share-qwibit-README.txt
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qwibit RENAME README)
endif()

set(CPACK_PACKAGE_NAME "qwibit-keyboard")
set(CPACK_PACKAGE_VENDOR "Qwibit")
set(CPACK_PACKAGE_CONTACT "Qwibit maintainers <maintainers@qwibit.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Type on your phone from this computer's keyboard")
set(CPACK_PACKAGE_DESCRIPTION
"Qwibit键盘 sends what you type on the desktop, with your desktop input
method, to the Qwibit receiving app on your phone over the local network as
signed requests. Includes qwibit-keygen to provision the signing key,
qwibit-send to type on the phone from a terminal or a script, and
qwibit-phone, a reference receiver for testing and phone-app authors.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "${QWIBIT_PACKAGE_PREFIX}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Qwibit maintainers <maintainers@qwibit.example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qwibit.example.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come in through shlibdeps (avahi-client among them); the
# daemon that finds the phones on the LAN is the system's, and optional.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
