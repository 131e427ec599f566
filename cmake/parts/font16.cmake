# The 16 x 16 glyph table of the device screens, generated from GNU Unifont (Debian package
# unifont) for the characters listed in src/core/screen/font16_codepoints.txt. No glyph data is
# kept in the repository.
set(TAVRO_UNIFONT_HEX "/usr/share/unifont/unifont.hex" CACHE FILEPATH "GNU Unifont in .hex form")
if(NOT EXISTS "${TAVRO_UNIFONT_HEX}")
  message(FATAL_ERROR "GNU Unifont not found at ${TAVRO_UNIFONT_HEX}: the 16 x 16 font is built "
                      "from it. Install the Debian package unifont (scripts/install-deps) or set "
                      "TAVRO_UNIFONT_HEX.")
endif()

set(TAVRO_FONT16_LIST "${PROJECT_SOURCE_DIR}/src/core/screen/font16_codepoints.txt")
set(TAVRO_FONT16_GEN "${PROJECT_SOURCE_DIR}/tools/gen_font16.py")
set(TAVRO_FONT16_INC "${PROJECT_BINARY_DIR}/generated/core/screen/font16_glyphs.inc")

add_custom_command(
  OUTPUT "${TAVRO_FONT16_INC}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/generated/core/screen"
  COMMAND "${TAVRO_BUILD_PYTHON}" "${TAVRO_FONT16_GEN}" "${TAVRO_UNIFONT_HEX}" "${TAVRO_FONT16_LIST}"
          "${TAVRO_FONT16_INC}"
  DEPENDS "${TAVRO_FONT16_GEN}" "${TAVRO_FONT16_LIST}" "${TAVRO_UNIFONT_HEX}"
  COMMENT "Generating the 16 x 16 glyph table from GNU Unifont"
  VERBATIM)
target_sources(tavro_screen PRIVATE "${TAVRO_FONT16_INC}")
