# Warning flags shared by every target of ours (not by third-party code).
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(KV_WERROR)
  target_compile_options(kv_warnings INTERFACE -Werror)
endif()
if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kv_library(NAME folder sources… LINKS …): one static library per source folder.
function(kv_library name)
  cmake_parse_arguments(KV "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${KV_LINKS} PRIVATE kv_warnings)
endfunction()

# kv_module(NAME SOURCES … LINKS …): a shared module that the command line
# loads on first use from beside itself (bin/NAME.so). Only its entry point
# is exported; the module's copies of the libraries' code stay its own.
function(kv_module name)
  cmake_parse_arguments(KV "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} MODULE ${KV_SOURCES})
  target_link_libraries(${name} PRIVATE ${KV_LINKS} kv_warnings)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endfunction()
