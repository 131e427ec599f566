# The page's files as a C++ source for the page server (both systems): every file under web/,
# index.html with the version written into it, as the window's resources have them.
set(TAVRO_PAGE_FILES_DIR ${PROJECT_BINARY_DIR}/generated/serve)
configure_file(${PROJECT_SOURCE_DIR}/web/index.html ${TAVRO_PAGE_FILES_DIR}/web/index.html @ONLY)
file(GLOB_RECURSE TAVRO_SERVED_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/web ${PROJECT_SOURCE_DIR}/web/*)
set(TAVRO_SERVED_NAMES "")
foreach(rel ${TAVRO_SERVED_FILES})
  list(APPEND TAVRO_SERVED_NAMES "/${rel}")
endforeach()
list(SORT TAVRO_SERVED_NAMES)  # the table is searched by name
set(TAVRO_SERVED_LIST "")
set(TAVRO_SERVED_DEPENDS "")
foreach(name ${TAVRO_SERVED_NAMES})
  if(name STREQUAL "/index.html")
    set(path ${TAVRO_PAGE_FILES_DIR}/web/index.html)
  else()
    set(path ${PROJECT_SOURCE_DIR}/web${name})
  endif()
  string(APPEND TAVRO_SERVED_LIST "${name}=${path}\n")
  list(APPEND TAVRO_SERVED_DEPENDS ${path})
endforeach()
file(CONFIGURE OUTPUT ${TAVRO_PAGE_FILES_DIR}/page_files.txt CONTENT "${TAVRO_SERVED_LIST}")
add_custom_command(
  OUTPUT ${TAVRO_PAGE_FILES_DIR}/page_files_data.cpp
  COMMAND ${CMAKE_COMMAND} -DLIST=${TAVRO_PAGE_FILES_DIR}/page_files.txt
          -DOUTPUT=${TAVRO_PAGE_FILES_DIR}/page_files_data.cpp -P ${PROJECT_SOURCE_DIR}/cmake/embed_page_files.cmake
  DEPENDS ${TAVRO_PAGE_FILES_DIR}/page_files.txt ${TAVRO_SERVED_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/embed_page_files.cmake
  COMMENT "Compiling the page into the page server")
target_sources(tavro_serve PRIVATE ${TAVRO_PAGE_FILES_DIR}/page_files_data.cpp)
