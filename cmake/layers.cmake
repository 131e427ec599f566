# One static library per layer of src/core. Each layer's folder declares it in its own CMakeLists.txt:
# tavro_layer(NAME USES LAYER...) builds every source of src/core/NAME (those of the system being
# built for, see tavro_platform_sources) into tavro_NAME, linked to the layers it uses. The top
# CMakeLists.txt adds the folders in an order where a layer comes after all it uses, so a layer
# naming one that is not there yet would close a circle and is refused.
#
# The declared graph is held to the code twice:
# - its includes: before a layer compiles, cmake/layer_includes.py reads every source of the layer
#   (of both systems) and fails the build on an `#include "core/X/..."` of a layer X it does not
#   use, naming file, line and layer; and on a used layer none of its files includes.
# - its calls: a static library resolves nothing until the final link, where every layer is
#   present, so each layer also gets a check program that takes the layer's objects whole with only
#   the layers it uses, and fails to link when the layer calls into any other.
#
# The graph itself is written to layer-graph.txt in the build folder ("NAME: USED..." a line), which
# the tests hold README.md's list of layers against.
set_property(GLOBAL PROPERTY TAVRO_LAYERS "")
set_property(GLOBAL PROPERTY TAVRO_LAYER_GRAPH "")

function(tavro_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(target tavro_${name})
  set(folder ${PROJECT_SOURCE_DIR}/src/core/${name})
  set(used_targets "")
  foreach(used ${arg_USES})
    if(NOT TARGET tavro_${used})
      message(FATAL_ERROR "src/core/${name}/CMakeLists.txt: the layer ${name} uses ${used}, which is no layer "
                          "added before it (CMakeLists.txt adds a layer after every layer it uses)")
    endif()
    list(APPEND used_targets tavro_${used})
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  tavro_platform_sources(sources)
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${used_targets})
  if(WIN32)
    tavro_windows_precompile(${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRO_LAYERS ${target})
  string(JOIN " " uses_line ${arg_USES})
  set_property(GLOBAL APPEND_STRING PROPERTY TAVRO_LAYER_GRAPH "${name}: ${uses_line}\n")

  # Every source of the layer, of both systems, is read for its includes; the stamp is a source of
  # the layer, so the check runs before the layer compiles and again whenever one of them changes.
  file(GLOB all_files CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.hpp ${folder}/*.inc ${folder}/*.in)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/includes-checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${TAVRO_BUILD_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/layer_includes.py --root ${PROJECT_SOURCE_DIR}
            --layer ${name} --uses ${arg_USES} --stamp ${stamp} --files ${all_files}
    DEPENDS ${all_files} ${PROJECT_SOURCE_DIR}/cmake/layer_includes.py ${folder}/CMakeLists.txt
    COMMENT "Checking the includes of the layer ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${stamp})

  if(NOT WIN32 AND NOT TAVRO_FUZZ)
    add_executable(${target}_check ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
    target_link_libraries(${target}_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    set_target_properties(${target}_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layer-checks)
  endif()
endfunction()

# Writes the declared graph (after every layer is added) and returns the layers in their order.
function(tavro_layer_graph out_layers)
  get_property(graph GLOBAL PROPERTY TAVRO_LAYER_GRAPH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layer-graph.txt CONTENT "${graph}")
  get_property(layers GLOBAL PROPERTY TAVRO_LAYERS)
  set(${out_layers} ${layers} PARENT_SCOPE)
endfunction()
