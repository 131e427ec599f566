# The Windows build's tests, run under Wine: the unit tests that need nothing of Linux, built
# with GoogleTest from Debian's source package (googletest, /usr/src/googletest), and the
# integration suite a second time against tavro-sim.exe (tests/integration, TAVRO_WINE=1).
set(TAVRO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${TAVRO_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${TAVRO_GOOGLETEST_SOURCE}: run scripts/install-deps")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAVRO_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Unit tests that drive Linux itself stay out: POSIX sockets and nginx as servers, the real
# python3 with the stand-in esptool, libpng and OpenSSL as independent decoders, inotify, file
# modes and resource limits, and minisign signatures made by the Linux minisign through a shell. The
# same behaviour is checked here through the integration suite (test_signed_manifest.py signs on
# Linux and the Windows build checks).
file(GLOB TAVRO_WINDOWS_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/*.cpp)
list(FILTER TAVRO_WINDOWS_UNIT_SOURCES EXCLUDE REGEX
  "/(download|http_client|manifest|upgrade_commands|upgrade_config|flash_real|flash_ports|flash_commands|screen_export|firmware_loader|command_table|minisign|platform_folders|station_run)_test\\.cpp$")

add_executable(tavro-child-stub ${CMAKE_CURRENT_SOURCE_DIR}/child_stub/child_stub.cpp)
target_link_libraries(tavro-child-stub PRIVATE tavro_core)

add_executable(tavro-tests ${TAVRO_WINDOWS_UNIT_SOURCES})
target_link_libraries(tavro-tests PRIVATE tavro_core GTest::gtest GTest::gtest_main GTest::gmock)
target_compile_definitions(tavro-tests PRIVATE
  TAVRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVRO_PYTHON="python")
add_dependencies(tavro-tests tavro-child-stub)
target_precompile_headers(tavro-tests PRIVATE <gtest/gtest.h> <string> <vector> <filesystem> <nlohmann/json.hpp>)

# One Wine prefix for every run, made once in the build folder; no display is needed. Wine's
# debugger is left out: a program that crashes ends at once instead of waiting for it (which also
# held the tests' pipes open).
set(TAVRO_WINE /usr/lib/wine/wine64)
set(TAVRO_WINE_ENV "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=")
add_test(NAME windows-unit COMMAND ${TAVRO_WINE} $<TARGET_FILE:tavro-tests> --gtest_brief=1)
set_tests_properties(windows-unit PROPERTIES
  LABELS unit TIMEOUT 600 WORKING_DIRECTORY ${PROJECT_BINARY_DIR} ENVIRONMENT "${TAVRO_WINE_ENV}")

add_test(NAME windows-integration
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/integration)
set_tests_properties(windows-integration PROPERTIES
  LABELS integration TIMEOUT 900
  ENVIRONMENT "TAVRO_SIM=$<TARGET_FILE:tavro-sim>;TAVRO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAVRO_WINE=${TAVRO_WINE};TAVRO_LINUX_SIM=${PROJECT_SOURCE_DIR}/build/default/tavro-sim;TAVRO_WINDOWS_PACKAGE=${PROJECT_SOURCE_DIR}/build/package;${TAVRO_WINE_ENV}")

# The "python.exe" that flashes under Wine (tests/standins/python_win): test_windows.py puts it
# first on the program's PATH.
add_executable(tavro-python-standin ${CMAKE_CURRENT_SOURCE_DIR}/standins/python_win/python_standin.cpp)
target_link_libraries(tavro-python-standin PRIVATE tavro_core)
add_dependencies(tavro-tests tavro-python-standin)

# The "msedge.exe" of the app window under Wine (tests/standins/browser_win): test_windows.py
# registers it in the registry's App Paths.
add_executable(tavro-browser-standin ${CMAKE_CURRENT_SOURCE_DIR}/standins/browser_win/browser_standin.cpp)
target_link_libraries(tavro-browser-standin PRIVATE tavro_core)
add_dependencies(tavro-tests tavro-browser-standin)
