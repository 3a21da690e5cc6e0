# How MIGRATE.dll is linked on Windows, and the shipping build (MIGRATE_SHIP) that leaves what a
# maker hands out in dist/ of the build tree.
#
# Every Windows build of the DLL loads on Windows 95: it links no C runtime (the few memory
# functions are its own, src/entry/runtime), imports only what Windows 95 itself exports, says
# subsystem 4.0 and keeps its base relocations. It carries a version resource and no time stamp.

find_program(MIGRATE_OBJCOPY NAMES i686-w64-mingw32-objcopy REQUIRED)

# The version resource counts four parts; the project's version may name fewer.
foreach(part MINOR PATCH)
  set(MIGRATE_VERSION_${part} "${PROJECT_VERSION_${part}}")
  if("${MIGRATE_VERSION_${part}}" STREQUAL "")
    set(MIGRATE_VERSION_${part} 0)
  endif()
endforeach()

if(MIGRATE_SHIP)
  # No path of this machine in the objects' debug information: the source tree and the build
  # tree both read as ".", so a debugger started in the source tree finds the sources. The build
  # tree's map comes last and wins where the build tree lies inside the source tree.
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

function(migrate_windows_module target)
  if(MIGRATE_SHIP)
    set(MIGRATE_VERSION_FLAGS 0)
  else()
    set(MIGRATE_VERSION_FLAGS VS_FF_DEBUG)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/src/entry/MIGRATE.rc.in ${CMAKE_CURRENT_BINARY_DIR}/MIGRATE.rc @ONLY)
  set(runtime ${CMAKE_SOURCE_DIR}/src/entry/runtime/memory.cpp)
  set_source_files_properties(${runtime} PROPERTIES
                              COMPILE_OPTIONS "-ffreestanding;-fno-tree-loop-distribute-patterns")
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/entry/MIGRATE.def ${runtime}
                                   ${CMAKE_CURRENT_BINARY_DIR}/MIGRATE.rc)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  migrate_module_options(${target})
  # The load handler is the DLL's own entry point: the C runtime's start-up objects would add a
  # thread-local-storage directory and initialisation the module has no use for (it has no
  # static constructors and no thread-local data). -nostdlib keeps every default library out;
  # what remains are the system DLLs' import libraries and libgcc's few helpers, linked in.
  target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,--entry=_DllMain@12
                      -Wl,--enable-stdcall-fixup -Wl,--subsystem,windows:4.0
                      -Wl,--major-os-version,4 -Wl,--minor-os-version,0
                      -Wl,--no-insert-timestamp)
  # The PE header's image version is the project's. CMake writes its own image-version flags
  # from the target's VERSION after every option given here, so the version goes through it.
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${MIGRATE_VERSION_MINOR})
  target_link_libraries(${target} PRIVATE gcc)

  if(NOT MIGRATE_SHIP)
    return()
  endif()
  # The shipped DLL carries no debug sections; they go to MIGRATE.dll.debug beside it, which the
  # DLL names (with its checksum) for a debugger to find. objcopy stamps the PE header it
  # writes with the time unless SOURCE_DATE_EPOCH names one: 0, as the linker leaves it.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${MIGRATE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug MIGRATE.dll MIGRATE.dll.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=MIGRATE.dll.debug MIGRATE.dll
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/MIGRATE.dll.debug
    VERBATIM)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/dist-README.txt.in ${CMAKE_BINARY_DIR}/dist-README.txt @ONLY)
  add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DDIST_DIR=${CMAKE_BINARY_DIR}/dist
            -P ${CMAKE_SOURCE_DIR}/cmake/MakeDist.cmake
    DEPENDS ${target} ${CMAKE_BINARY_DIR}/dist-README.txt ${CMAKE_SOURCE_DIR}/cmake/MakeDist.cmake
    BYPRODUCTS ${CMAKE_BINARY_DIR}/dist/MIGRATE.dll ${CMAKE_BINARY_DIR}/dist/MIGRATE.dll.debug
               ${CMAKE_BINARY_DIR}/dist/README.txt ${CMAKE_BINARY_DIR}/dist/SHA256SUMS
    COMMENT "Filling dist/ with the shipped MIGRATE.dll"
    VERBATIM)
endfunction()
