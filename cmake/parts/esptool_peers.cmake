# The real esptool releases the tests run against (tests/peers/esptool-versions), each in the
# virtual environment scripts/install-deps makes for it. TAVRO_ESPTOOL_PEERS holds the environment
# entries that name them for the tests: TAVRO_ESPTOOL_4=<venv>;TAVRO_ESPTOOL_5=<venv>.
set(TAVRO_ESPTOOL_VERSIONS_FILE ${PROJECT_SOURCE_DIR}/tests/peers/esptool-versions)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRO_ESPTOOL_VERSIONS_FILE})
file(STRINGS ${TAVRO_ESPTOOL_VERSIONS_FILE} _tavro_esptool_lines REGEX "^[0-9]")
set(TAVRO_ESPTOOL_PEERS "")
foreach(_version ${_tavro_esptool_lines})
  string(REGEX MATCH "^[0-9]+" _major "${_version}")
  list(APPEND TAVRO_ESPTOOL_PEERS "TAVRO_ESPTOOL_${_major}=${PROJECT_SOURCE_DIR}/build/esptool-${_major}")
endforeach()
