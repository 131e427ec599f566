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

# Compiles resources into C: ENTRIES are "NAME=FILE" pairs, NAME the resource's path under
# /com/velmora/tavro/simulator/, FILE relative to the source tree (or a generated icon).
function(tavro_page_resources name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENTRIES")
  set(dir ${TAVRO_SHELL_GENERATED}/${name})
  set(lines "")
  set(depends ${TAVRO_ICON_DIR}/icon.png)
  foreach(entry ${arg_ENTRIES})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 alias)
    list(GET pair 1 file)
    string(APPEND lines "    <file alias=\"${alias}\">${file}</file>\n")
    if(EXISTS ${PROJECT_SOURCE_DIR}/${file})
      list(APPEND depends ${PROJECT_SOURCE_DIR}/${file})
    elseif(EXISTS ${TAVRO_SHELL_GENERATED}/${file})
      list(APPEND depends ${TAVRO_SHELL_GENERATED}/${file})
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/resources.gresource.xml CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/com/velmora/tavro/simulator\">
@lines@  </gresource>
</gresources>
" @ONLY)
  add_custom_command(
    OUTPUT ${dir}/resources.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source
            --sourcedir=${PROJECT_SOURCE_DIR} --sourcedir=${TAVRO_SHELL_GENERATED}
            --target=${dir}/resources.c ${dir}/resources.gresource.xml
    DEPENDS ${dir}/resources.gresource.xml ${depends}
    COMMENT "Compiling the ${name} page into resources")
  set_source_files_properties(${dir}/resources.c PROPERTIES COMPILE_OPTIONS "-w")
endfunction()

# The window's code, apart from the page it serves: the product's module and the benchmarks'
# floor pages (bench/) run the same shell.
file(GLOB TAVRO_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
add_library(tavro-window-code OBJECT ${TAVRO_SHELL_SOURCES})
set_target_properties(tavro-window-code PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(tavro-window-code PRIVATE $<TARGET_PROPERTY:tavro_common,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tavro-window-code PRIVATE $<TARGET_PROPERTY:tavro_common,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(tavro-window-code PRIVATE PkgConfig::TAVRO_GTK PkgConfig::TAVRO_WEBKIT
  nlohmann_json::nlohmann_json tl::expected fmt::fmt utf8cpp)

# A module tavro-sim loads only when the window opens, serving `page` (resources of
# tavro_page_resources); the core it uses is the executable's own (exported whole), so there is
# one copy of every behaviour and of its state.
function(tavro_window_module target page output_dir)
  add_library(${target} MODULE $<TARGET_OBJECTS:tavro-window-code>
              ${TAVRO_SHELL_GENERATED}/${page}/resources.c)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME tavro-window
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    C_VISIBILITY_PRESET hidden)
  target_link_libraries(${target} PRIVATE PkgConfig::TAVRO_GTK PkgConfig::TAVRO_WEBKIT fmt::fmt)
  add_dependencies(${target} tavro-icons)
endfunction()

# Every file under web/ becomes a resource under /com/velmora/tavro/simulator/web/; index.html
# first gets the version written into it.
configure_file(${PROJECT_SOURCE_DIR}/web/index.html ${TAVRO_SHELL_GENERATED}/versioned/web/index.html @ONLY)
file(GLOB_RECURSE TAVRO_WEB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
list(SORT TAVRO_WEB_FILES)
set(TAVRO_PAGE_ENTRIES "")
foreach(file ${TAVRO_WEB_FILES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
  if(rel STREQUAL "web/index.html")
    list(APPEND TAVRO_PAGE_ENTRIES "${rel}=versioned/${rel}")
  else()
    list(APPEND TAVRO_PAGE_ENTRIES "${rel}=${rel}")
  endif()
endforeach()
list(APPEND TAVRO_PAGE_ENTRIES "icons/icon.png=icons/icon.png")
tavro_page_resources(page ENTRIES ${TAVRO_PAGE_ENTRIES})
tavro_window_module(tavro-window page ${PROJECT_BINARY_DIR})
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
  # The longest test: started first, beside the others (its display is a private Xvfb).
  set_tests_properties(e2e PROPERTIES
    LABELS e2e
    COST 10000
    TIMEOUT 900
    ENVIRONMENT "TAVRO_SIM=$<TARGET_FILE:tavro-sim>;TAVRO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAVRO_E2E_ARTIFACTS=${PROJECT_BINARY_DIR}/e2e-artifacts;${TAVRO_ESPTOOL_PEERS}")
endif()
