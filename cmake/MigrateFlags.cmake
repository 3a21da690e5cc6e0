# Compile rules for the module itself: warnings are errors, no exceptions, no RTTI, nothing
# beyond the platform and the C++ standard library.
function(migrate_module_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -fno-exceptions -fno-rtti)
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
