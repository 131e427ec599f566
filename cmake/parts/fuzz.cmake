# libFuzzer targets over the parsers and the text renderer (preset "fuzz": clang, with the core
# built for coverage and AddressSanitizer + UBSan). fuzz/run builds and runs them.
option(TAVRO_FUZZ "Build the libFuzzer targets in fuzz/" OFF)
if(TAVRO_FUZZ)
  # The targets link a library of only the core sources they reach, so a fresh machine compiles
  # well under half of the core before a smoke run. A source that goes missing here shows up as
  # an undefined symbol when the targets link.
  file(GLOB TAVRO_FUZZ_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/firmware/*.cpp)
  list(FILTER TAVRO_FUZZ_CORE_SOURCES EXCLUDE REGEX "/discovery\\.cpp$")
  file(GLOB TAVRO_FUZZ_COMMON_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/common/*.cpp)
  list(APPEND TAVRO_FUZZ_CORE_SOURCES ${TAVRO_FUZZ_COMMON_SOURCES})
  foreach(source platform/file_read_posix flash/esptool_line platform/file_write platform/file_write_posix platform/socket platform/socket_posix screen/font16
                 screen/text serve/http_request serve/listen_address serve/uploads platform/private_folder_posix
                 upgrade/http_client upgrade/http_response upgrade/http_url upgrade/manifest
                 upgrade/minisign upgrade/strict_json upgrade/upgrade_config)
    list(APPEND TAVRO_FUZZ_CORE_SOURCES ${PROJECT_SOURCE_DIR}/src/core/${source}.cpp)
  endforeach()
  tavro_platform_sources(TAVRO_FUZZ_CORE_SOURCES)
  # The glyph table is generated in this folder's scope; its users must be defined here too.
  add_library(tavro_fuzz_core STATIC ${TAVRO_FUZZ_CORE_SOURCES} "${TAVRO_FONT16_INC}")
  target_include_directories(tavro_fuzz_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  get_target_property(TAVRO_CORE_LIBRARIES tavro_core INTERFACE_LINK_LIBRARIES)
  get_target_property(TAVRO_CORE_DEFINITIONS tavro_core INTERFACE_COMPILE_DEFINITIONS)
  target_link_libraries(tavro_fuzz_core PUBLIC ${TAVRO_CORE_LIBRARIES})
  target_compile_definitions(tavro_fuzz_core PUBLIC ${TAVRO_CORE_DEFINITIONS})
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
