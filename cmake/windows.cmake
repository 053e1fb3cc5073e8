# The module alone, cross-built as the Windows DLL orvix~.dll: the same
# sources as orvix~.so, the library entry routine, the module-properties
# resource and the manifest. The host is reached through an import library
# made from cmake/windows/ostrel_host.def; nothing here runs.
if(NOT WIN32)
    message(FATAL_ERROR "ORVIX_WINDOWS_ONLY_MODULE needs the Windows toolchain: "
                        "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake")
endif()
enable_language(RC)

find_program(ORVIX_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
set(host_def ${CMAKE_SOURCE_DIR}/cmake/windows/ostrel_host.def)
set(host_import_lib ${CMAKE_BINARY_DIR}/libostrel_host.dll.a)
add_custom_command(OUTPUT ${host_import_lib}
    COMMAND ${ORVIX_DLLTOOL} --input-def ${host_def} --output-lib ${host_import_lib}
    DEPENDS ${host_def}
    COMMENT "Import library of the host interface")
add_custom_target(ostrel_host_import DEPENDS ${host_import_lib})
add_library(ostrel_host SHARED IMPORTED)
set_target_properties(ostrel_host PROPERTIES IMPORTED_IMPLIB ${host_import_lib})
add_dependencies(ostrel_host ostrel_host_import)

file(GLOB module_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/object/*.cpp ${CMAKE_SOURCE_DIR}/tables/*.cpp
    ${CMAKE_SOURCE_DIR}/dsp/*.cpp)
add_library(orvix_module MODULE ${module_sources} ${CMAKE_SOURCE_DIR}/object/windows/orvix.rc)
set_target_properties(orvix_module PROPERTIES
    OUTPUT_NAME "orvix~" PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(orvix_module PRIVATE ${CMAKE_SOURCE_DIR})
# windres finds the manifest named in the script through the include path.
target_include_directories(orvix_module PRIVATE ${CMAKE_SOURCE_DIR}/object/windows)
set_source_files_properties(${CMAKE_SOURCE_DIR}/object/windows/orvix.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/object/windows/orvix.manifest)
add_dependencies(orvix_module ostrel_host_import)
target_link_libraries(orvix_module PRIVATE ostrel_host)
# The compiler's own runtime goes inside the DLL, so that it needs only the
# host and the system's libraries. ext_main is its one export (dllexport).
target_link_options(orvix_module PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)
