# One static library per layer of src/core: tavro_layer(NAME DEPENDS LOWER...) builds every source
# of src/core/NAME (those of the system being built for, see tavro_platform_sources) into tavro_NAME,
# linked to the layers right below it. TAVRO_LAYERS lists the layers from the bottom up.
#
# A static library resolves nothing until the final link, where every layer is present, so an
# include running up a layer would still link. Each layer therefore also gets a check: a program
# that takes the layer's objects whole with only the layers below it, and fails to link when the
# layer calls up.
set(TAVRO_LAYERS "")

function(tavro_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/${name}/*.cpp)
  tavro_platform_sources(sources)
  set(target tavro_${name})
  if(NOT sources)
    # A layer whose folder is still empty: nothing to build, its place in the order kept.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${arg_DEPENDS})
    set(TAVRO_LAYERS ${TAVRO_LAYERS} ${target} PARENT_SCOPE)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${arg_DEPENDS})
  if(WIN32)
    tavro_windows_precompile(${target})
  endif()
  set(TAVRO_LAYERS ${TAVRO_LAYERS} ${target} PARENT_SCOPE)

  if(NOT WIN32 AND NOT TAVRO_FUZZ)
    add_executable(${target}_check ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
    target_link_libraries(${target}_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    set_target_properties(${target}_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layer-checks)
  endif()
endfunction()
