# The libraries of the Windows build. Debian builds none of the header-only ones for mingw, so each
# is offered through a folder of its own that holds only that library's headers (never the Linux
# /usr/include as a whole, where glibc's headers would shadow mingw's). zlib is Debian's mingw
# build; Windows itself brings hashing (CNG) and sockets (Winsock 2).
set(TAVRO_WINDOWS_INCLUDE ${PROJECT_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${TAVRO_WINDOWS_INCLUDE})

function(tavro_header_library target folder)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${TAVRO_WINDOWS_INCLUDE}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TAVRO_WINDOWS_INCLUDE})
endfunction()

tavro_header_library(nlohmann_json::nlohmann_json nlohmann)
tavro_header_library(tl::expected tl)
tavro_header_library(fmt::fmt fmt)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
tavro_header_library(CLI11::CLI11 CLI)
# utf8cpp is included both as <utf8.h> and as <utf8cpp/utf8.h>.
tavro_header_library(utf8cpp utf8cpp)
set_property(TARGET utf8cpp APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES /usr/include/utf8cpp)

# Ed25519 and BLAKE2b for minisign signatures, which Windows' own cryptography (CNG) lacks:
# Monocypher (its core and its optional Ed25519), whose C sources scripts/install-deps --windows
# fetched into build/monocypher and checked against their pinned SHA-256. Nothing of it is kept in
# this repository.
set(TAVRO_MONOCYPHER_DIR ${PROJECT_SOURCE_DIR}/build/monocypher CACHE PATH "Monocypher's sources")
if(NOT EXISTS ${TAVRO_MONOCYPHER_DIR}/monocypher-ed25519.c)
  message(FATAL_ERROR "Monocypher's sources are missing in ${TAVRO_MONOCYPHER_DIR}: run scripts/install-deps --windows")
endif()
enable_language(C)
add_library(tavro_monocypher STATIC ${TAVRO_MONOCYPHER_DIR}/monocypher.c ${TAVRO_MONOCYPHER_DIR}/monocypher-ed25519.c)
target_include_directories(tavro_monocypher SYSTEM PUBLIC ${TAVRO_MONOCYPHER_DIR})
set_target_properties(tavro_monocypher PROPERTIES C_STANDARD 99 UNITY_BUILD OFF)
target_compile_options(tavro_monocypher PRIVATE -O2)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
add_library(tavro_windows_system INTERFACE)
target_link_libraries(tavro_windows_system INTERFACE bcrypt ws2_32 shell32 advapi32)
target_compile_definitions(tavro_windows_system INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                          _WIN32_WINNT=0x0A00)

# The header-only libraries are compiled again in every source; with fmt's compiled part among them
# that makes a cross build of the core slow on a small machine. One precompiled header takes it.
function(tavro_windows_precompile target)
  target_precompile_headers(${target} PRIVATE <string> <vector> <filesystem> <functional> <mutex>
                            <nlohmann/json.hpp> <fmt/format.h> <tl/expected.hpp>)
endfunction()
