# The Windows files: the host as ostrel_host.dll and the module as orvix~.dll,
# with the library entry routine, the module-properties resource and the
# manifest. The module reaches the host through an import library made from
# cmake/windows/ostrel_host.def, as a module built against the real host
# would; the host DLL exports everything (the linker's default without
# dllexport), and the programs and tests link against its own import library.
enable_language(RC)

set_target_properties(ostrel_host PROPERTIES PREFIX "" OUTPUT_NAME "ostrel_host")
# Only the host's own functions: the runtime linked into it stays private.
target_link_options(ostrel_host PRIVATE -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libpthread.a:libwinpthread.a)

find_program(ORVIX_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
set(host_def ${CMAKE_SOURCE_DIR}/cmake/windows/ostrel_host.def)
set(host_interface_lib ${CMAKE_BINARY_DIR}/libostrel_host_interface.dll.a)
add_custom_command(OUTPUT ${host_interface_lib}
    COMMAND ${ORVIX_DLLTOOL} --input-def ${host_def} --output-lib ${host_interface_lib}
    DEPENDS ${host_def}
    COMMENT "Import library of the host interface")
add_custom_target(ostrel_host_interface DEPENDS ${host_interface_lib})

set(windows_resources ${CMAKE_SOURCE_DIR}/object/windows)
target_sources(orvix_module PRIVATE ${windows_resources}/orvix.rc)
set_target_properties(orvix_module PROPERTIES SUFFIX ".dll")
# windres finds the manifest named in the script through the include path.
target_include_directories(orvix_module PRIVATE ${windows_resources})
set_source_files_properties(${windows_resources}/orvix.rc PROPERTIES
    OBJECT_DEPENDS ${windows_resources}/orvix.manifest)
add_dependencies(orvix_module ostrel_host_interface ostrel_host)
target_link_libraries(orvix_module PRIVATE ${host_interface_lib})
# ext_main is the one export (dllexport); every host call must resolve.
target_link_options(orvix_module PRIVATE -Wl,--no-undefined)
