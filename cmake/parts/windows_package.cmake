# What the Windows release needs from the build (scripts/package --windows packs it): the icon and
# the version in the program itself (a Windows resource), and the installer's source with the
# version, names and icon filled in. Names come from where they already live: the version from the
# project, the Start menu's name from the desktop entry's Chinese name, the icon from the same
# drawing as the Linux icons.
if(NOT WIN32)
  return()
endif()

set(TAVRO_WINDOWS_GENERATED ${PROJECT_BINARY_DIR}/generated/packaging)
set(TAVRO_WINDOWS_ICON ${TAVRO_WINDOWS_GENERATED}/icons/icon.ico)
add_custom_command(
  OUTPUT ${TAVRO_WINDOWS_ICON}
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/icons/make_icons.py ${TAVRO_WINDOWS_GENERATED}/icons
  DEPENDS ${PROJECT_SOURCE_DIR}/icons/make_icons.py
  COMMENT "Drawing the program's icon")

file(STRINGS ${PROJECT_SOURCE_DIR}/icons/com.velmora.tavro.simulator.desktop TAVRO_PRODUCT_NAME
     REGEX "^Name=" ENCODING UTF-8)
string(REGEX REPLACE "^Name=" "" TAVRO_PRODUCT_NAME "${TAVRO_PRODUCT_NAME}")
file(STRINGS ${PROJECT_SOURCE_DIR}/icons/com.velmora.tavro.simulator.desktop TAVRO_SHORTCUT_NAME
     REGEX "^Name\\[zh_CN\\]=" ENCODING UTF-8)
string(REGEX REPLACE "^Name\\[zh_CN\\]=" "" TAVRO_SHORTCUT_NAME "${TAVRO_SHORTCUT_NAME}")
file(STRINGS ${PROJECT_SOURCE_DIR}/icons/com.velmora.tavro.simulator.desktop TAVRO_SHORTCUT_COMMENT
     REGEX "^Comment=" ENCODING UTF-8)
string(REGEX REPLACE "^Comment=" "" TAVRO_SHORTCUT_COMMENT "${TAVRO_SHORTCUT_COMMENT}")

# The icon and the version block (the file's properties in Explorer) inside tavro-sim.exe.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tavro-sim.rc.in ${TAVRO_WINDOWS_GENERATED}/tavro-sim.rc @ONLY)
set_source_files_properties(${TAVRO_WINDOWS_GENERATED}/tavro-sim.rc PROPERTIES OBJECT_DEPENDS ${TAVRO_WINDOWS_ICON})
target_sources(tavro-sim PRIVATE ${TAVRO_WINDOWS_GENERATED}/tavro-sim.rc)

# The installer's source (wixl) and the zip's README, and the version for the package's file names.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tavro-sim.wxs.in ${TAVRO_WINDOWS_GENERATED}/tavro-sim.wxs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${TAVRO_WINDOWS_GENERATED}/README.txt @ONLY)
file(WRITE ${TAVRO_WINDOWS_GENERATED}/version "${PROJECT_VERSION}\n")
file(WRITE ${TAVRO_WINDOWS_GENERATED}/start-menu-name "${TAVRO_SHORTCUT_NAME}\n")
