# libFuzzer targets over the parsers and the text renderer (preset "fuzz": clang, with the core
# built for coverage and AddressSanitizer + UBSan). fuzz/run builds and runs them. Each target
# links the layer it fuzzes (and so the layers below it); the preset builds only the targets, so
# a fresh machine compiles no layer that no target reaches.
option(TAVRO_FUZZ "Build the libFuzzer targets in fuzz/" OFF)
if(TAVRO_FUZZ)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
