# The Debian package (scripts/package runs cpack over this build): the program in bin/, the
# window module, desktop entry and icons (shell.cmake), the AppStream metadata, the man page and
# the copyright and changelog files. Paths are relative to /usr, where the package installs.
# The Windows build is not packaged this way.
if(WIN32)
  return()
endif()
set(TAVRO_PACKAGE_MAINTAINER "TAVRO Simulator developers <tavro-sim@velmora.invalid>")
set(TAVRO_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TAVRO_PACKAGE_GENERATED ${PROJECT_BINARY_DIR}/generated/packaging)

install(TARGETS tavro-sim RUNTIME DESTINATION ${TAVRO_INSTALL_BIN_DIR})

configure_file(${TAVRO_PACKAGE_DIR}/com.velmora.tavro.simulator.metainfo.xml
               ${TAVRO_PACKAGE_GENERATED}/com.velmora.tavro.simulator.metainfo.xml @ONLY)
install(FILES ${TAVRO_PACKAGE_GENERATED}/com.velmora.tavro.simulator.metainfo.xml DESTINATION share/metainfo)
install(FILES ${TAVRO_PACKAGE_DIR}/copyright DESTINATION share/doc/tavro-sim)

# Debian wants the man page and the changelog compressed, without a time stamp in the gzip header.
configure_file(${TAVRO_PACKAGE_DIR}/tavro-sim.1 ${TAVRO_PACKAGE_GENERATED}/tavro-sim.1 @ONLY)
configure_file(${TAVRO_PACKAGE_DIR}/changelog.in ${TAVRO_PACKAGE_GENERATED}/changelog @ONLY)
find_program(TAVRO_GZIP gzip REQUIRED)
set(TAVRO_PACKAGE_GZIPPED "")
foreach(file tavro-sim.1 changelog)
  add_custom_command(
    OUTPUT ${TAVRO_PACKAGE_GENERATED}/${file}.gz
    COMMAND ${TAVRO_GZIP} -9nkf ${TAVRO_PACKAGE_GENERATED}/${file}
    DEPENDS ${TAVRO_PACKAGE_GENERATED}/${file}
    VERBATIM)
  list(APPEND TAVRO_PACKAGE_GZIPPED ${TAVRO_PACKAGE_GENERATED}/${file}.gz)
endforeach()
add_custom_target(tavro-package-files ALL DEPENDS ${TAVRO_PACKAGE_GZIPPED})
install(FILES ${TAVRO_PACKAGE_GENERATED}/tavro-sim.1.gz DESTINATION share/man/man1)
install(FILES ${TAVRO_PACKAGE_GENERATED}/changelog.gz DESTINATION share/doc/tavro-sim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavro-sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVRO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware simulator and flasher for the TAVRO vocabulary device")
# Lines of the long description stay under 80 columns, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Tavro Simulator loads firmware of the TAVRO vocabulary device (ESP32-S3,
400 x 300 e-paper screen, three keys), recognises its family and simulates
its screens and keys. It inspects firmware files, flashes a real device
through esptool (python3) or runs a scripted demonstration, and downloads
firmware from an upgrade server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Real flashing runs esptool, a Python program; everything else works without Python.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack adds postinst/postrm scripts calling ldconfig because the window module lies under
# /usr/lib; scripts/package takes them out again (the module's folder is private).
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
