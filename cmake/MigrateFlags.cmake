# Compile rules for the module itself: warnings are errors, no exceptions, no RTTI, nothing
# beyond the platform and the C++ standard library.
function(migrate_module_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -fno-exceptions -fno-rtti)
  if(WIN32)
    # Nothing unwinds through the module: no unwind tables in the DLL (the debug information
    # keeps its own frame description). The compiler's default here is the Pentium Pro, whose
    # conditional moves a Pentium or 486 running Windows 9x does not have: the module keeps to
    # the instructions of the 386, the least processor Windows 95 runs on.
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables -march=i386
                                             -mtune=generic)
  endif()
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# Host-side code (stand-in, tools, tests): warnings shown, exceptions allowed.
function(migrate_host_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
