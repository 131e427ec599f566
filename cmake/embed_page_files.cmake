# Run with cmake -P: writes a C++ source holding every page file as bytes, for the page server
# (src/core/serve/page_files.hpp). LIST names a file with one "NAME=PATH" line per page file
# (NAME below web/ with a leading slash, sorted); OUTPUT is the source to write.
file(STRINGS ${LIST} entries)
set(arrays "")
set(table "")
set(index 0)
foreach(entry ${entries})
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # One byte a "0x..," with a line break every 32 bytes keeps the compiler's lines short.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Written by the build from web/ (cmake/embed_page_files.cmake); not to be edited.
#include \"core/serve/page_files.hpp\"

namespace tavro {
namespace {
${arrays}
const PageFile kFiles[] = {
${table}};
}  // namespace

std::span<const PageFile> page_files() { return kFiles; }

}  // namespace tavro
")
# Written only when it changed, so an unchanged page compiles nothing again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
