# The window: GTK 3 + WebKitGTK, with the page and the icons compiled into the program. The
# Windows build has no window yet (docs/windows-window.md).
if(WIN32)
  return()
endif()
enable_language(C)  # glib-compile-resources writes C
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVRO_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(TAVRO_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(TAVRO_SHELL_GENERATED ${PROJECT_BINARY_DIR}/generated/shell)
set(TAVRO_ICON_DIR ${TAVRO_SHELL_GENERATED}/icons)

# The "TR" brand mark, drawn by our own script, with the sizes the icon theme installs.
set(TAVRO_THEME_ICON_SIZES 16 24 32 48 64 128 256)
set(TAVRO_THEME_ICONS "")
foreach(size ${TAVRO_THEME_ICON_SIZES})
  list(APPEND TAVRO_THEME_ICONS ${TAVRO_ICON_DIR}/hicolor/${size}x${size}/apps/com.velmora.tavro.simulator.png)
endforeach()
add_custom_command(
  OUTPUT ${TAVRO_ICON_DIR}/icon.png ${TAVRO_ICON_DIR}/icon.ico ${TAVRO_THEME_ICONS}
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/icons/make_icons.py ${TAVRO_ICON_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/icons/make_icons.py
  COMMENT "Drawing the window icons")
add_custom_target(tavro-icons ALL DEPENDS ${TAVRO_ICON_DIR}/icon.png ${TAVRO_ICON_DIR}/icon.ico)

# Every file under web/ becomes a resource under /com/velmora/tavro/simulator/web/.
file(GLOB_RECURSE TAVRO_WEB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
list(SORT TAVRO_WEB_FILES)
set(TAVRO_RESOURCE_ENTRIES "")
foreach(file ${TAVRO_WEB_FILES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
  string(APPEND TAVRO_RESOURCE_ENTRIES "    <file>${rel}</file>\n")
endforeach()
string(APPEND TAVRO_RESOURCE_ENTRIES "    <file>icons/icon.png</file>\n")
file(CONFIGURE OUTPUT ${TAVRO_SHELL_GENERATED}/tavro.gresource.xml CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/com/velmora/tavro/simulator\">
@TAVRO_RESOURCE_ENTRIES@  </gresource>
</gresources>
" @ONLY)

add_custom_command(
  OUTPUT ${TAVRO_SHELL_GENERATED}/tavro_resources.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source
          --sourcedir=${PROJECT_SOURCE_DIR} --sourcedir=${TAVRO_SHELL_GENERATED}
          --target=${TAVRO_SHELL_GENERATED}/tavro_resources.c
          ${TAVRO_SHELL_GENERATED}/tavro.gresource.xml
  DEPENDS ${TAVRO_SHELL_GENERATED}/tavro.gresource.xml ${TAVRO_WEB_FILES} ${TAVRO_ICON_DIR}/icon.png
  COMMENT "Compiling the page into resources")
set_source_files_properties(${TAVRO_SHELL_GENERATED}/tavro_resources.c PROPERTIES COMPILE_OPTIONS "-w")

file(GLOB TAVRO_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
# A module tavro-sim loads only when the window opens; the core it uses is the executable's own
# (exported whole), so there is one copy of every behaviour and of its state.
add_library(tavro-window MODULE ${TAVRO_SHELL_SOURCES} ${TAVRO_SHELL_GENERATED}/tavro_resources.c)
set_target_properties(tavro-window PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  C_VISIBILITY_PRESET hidden)
target_include_directories(tavro-window PRIVATE $<TARGET_PROPERTY:tavro_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tavro-window PRIVATE $<TARGET_PROPERTY:tavro_core,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(tavro-window PRIVATE PkgConfig::TAVRO_GTK PkgConfig::TAVRO_WEBKIT
  nlohmann_json::nlohmann_json tl::expected fmt::fmt utf8cpp)
add_dependencies(tavro-sim tavro-window)

# Installed: the module where tavro-sim looks for it, the menu entry and the theme's icons.
install(TARGETS tavro-window LIBRARY DESTINATION ${TAVRO_INSTALL_MODULE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/icons/com.velmora.tavro.simulator.desktop DESTINATION share/applications)
install(DIRECTORY ${TAVRO_ICON_DIR}/hicolor DESTINATION share/icons)

if(TAVRO_BUILD_TESTS)
  enable_testing()
  find_program(TAVRO_NODE node)
  if(TAVRO_NODE)
    # The page's pure logic (formats, comparisons, classes), without a window.
    add_test(NAME web-unit COMMAND ${TAVRO_NODE} --test ${PROJECT_SOURCE_DIR}/tests/web)
    set_tests_properties(web-unit PROPERTIES LABELS unit)
  endif()
  # The real window under Xvfb, driven through WebKitWebDriver.
  add_test(NAME e2e
    COMMAND xvfb-run -a -s "-screen 0 1600x1200x24"
            /usr/bin/python3 -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e PROPERTIES
    LABELS e2e
    RUN_SERIAL TRUE
    TIMEOUT 900
    ENVIRONMENT "TAVRO_SIM=$<TARGET_FILE:tavro-sim>;TAVRO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAVRO_E2E_ARTIFACTS=${PROJECT_BINARY_DIR}/e2e-artifacts")
endif()
