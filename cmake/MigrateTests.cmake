# GoogleTest from the distribution's sources, built the same way natively and for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(MIGRATE_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
set(MIGRATE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# migrate_test(NAME SOURCES ... [LIBS ...] [CODEPAGES ...] [NATIVE_ONLY] [WINDOWS_ONLY])
# Natively every test case becomes a ctest test. In the Windows build the whole binary runs
# under Wine once for each code page listed (default 1252): the Wine process's locale decides
# its ANSI code page, so a test that needs another page skips itself there.
function(migrate_test name)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY" "" "SOURCES;LIBS;CODEPAGES" ${ARGN})
  if(WIN32 AND T_NATIVE_ONLY)
    return()
  endif()
  if(NOT WIN32 AND T_WINDOWS_ONLY)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE migrate_test_support GTest::gmock GTest::gtest_main ${T_LIBS})
  migrate_host_options(${name})
  if(WIN32)
    if(NOT T_CODEPAGES)
      set(T_CODEPAGES 1252)
    endif()
    # The shipping build runs each suite once, in the first page it names: the suites' own
    # presets cover the others, and this build proves the shipped objects and DLL.
    if(MIGRATE_SHIP)
      list(GET T_CODEPAGES 0 T_CODEPAGES)
    endif()
    foreach(cp ${T_CODEPAGES})
      add_test(NAME ${name}.wine.cp${cp}
               COMMAND ${MIGRATE_WINE_RUN} ${MIGRATE_WINE_PREFIX} ${cp} $<TARGET_FILE:${name}>)
      set_tests_properties(${name}.wine.cp${cp} PROPERTIES LABELS wine TIMEOUT 900
                                                          RESOURCE_LOCK wineprefix)
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)
  endif()
endfunction()
