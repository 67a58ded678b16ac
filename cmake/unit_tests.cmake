# plugseal_unit_tests(NAME SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...]
#                     LIBRARIES ... [POSIX_LIBRARIES ...] [DEFINITIONS ...])
#
# One room's unit test binary, from the tests that sit beside its units.
# POSIX_SOURCES are built everywhere but Windows, WINDOWS_SOURCES only
# there. CTest runs the binary; the Windows build lists it in
# unit_tests.txt, for scripts/test-windows.sh to run under wine. Nothing is
# made in the fuzz build.
function(plugseal_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 UNIT ""
                        "" "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;LIBRARIES;POSIX_LIBRARIES;DEFINITIONS")
  if(PLUGSEAL_BUILD_TESTS)
    if(WIN32)
      set(sources ${UNIT_SOURCES} ${UNIT_WINDOWS_SOURCES})
      set(libraries ${UNIT_LIBRARIES})
    else()
      set(sources ${UNIT_SOURCES} ${UNIT_POSIX_SOURCES})
      set(libraries ${UNIT_LIBRARIES} ${UNIT_POSIX_LIBRARIES})
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${libraries} GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE ${UNIT_DEFINITIONS})
    set_property(GLOBAL APPEND PROPERTY PLUGSEAL_UNIT_TESTS ${name})
    if(NOT WIN32)
      gtest_discover_tests(${name})
    endif()
  endif()
endfunction()
