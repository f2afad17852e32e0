# Install layout and the Debian package.
include(GNUInstallDirs)

foreach(program qwibit-keyboard qwibit-keygen qwibit-phone)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
  endif()
endforeach()

if(NOT APPLE)
  install(FILES ${CMAKE_SOURCE_DIR}/data/com.qwibit.keyboard.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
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
signed requests. Includes qwibit-keygen to provision the signing key and
qwibit-phone, a reference receiver for testing and phone-app authors.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Qwibit maintainers <maintainers@qwibit.example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qwibit.example.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
