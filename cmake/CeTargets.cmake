# Helpers shared by the project's CMake files.

# ce_add_deliverable(NAME SOURCES...): an in-process COM server. Only the
# entry points marked for export leave it; every other symbol is hidden.
function(ce_add_deliverable name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ceplatform)
  # Every symbol a deliverable needs must come from the platform. Clang links
  # no sanitizer runtime into shared libraries, so its sanitizer builds leave
  # those symbols to the executable.
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CE_SANITIZE))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# ce_add_gtest(NAME [THREADED] SOURCES...): a GoogleTest program run by ctest.
# Each test program gets a registry file of its own, so programs running in
# parallel never see each other's registrations. THREADED puts its tests in the
# "threaded" label (else "unit"), which the thread-sanitizer run selects.
function(ce_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADED" "" "")
  # One value per property: gtest_discover_tests flattens lists in PROPERTIES.
  set(label unit)
  if(arg_THREADED)
    set(label threaded)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/TestLockDir.cpp)
  target_link_libraries(${name} PRIVATE ceplatform GTest::gtest GTest::gtest_main Threads::Threads)
  # The UUCP lock files of the ptys a test opens go into the build.
  target_compile_definitions(${name} PRIVATE CE_TEST_LOCKDIR="${CMAKE_BINARY_DIR}/lock")
  include(GoogleTest)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "CEPLATFORM_REGISTRY=${CMAKE_BINARY_DIR}/registry/${name}.reg"
      # No test reaches a real port by a name it forgot to simulate or map.
      ENVIRONMENT_MODIFICATION "CEPLATFORM_COMMAP_STRICT=set:1"
      TIMEOUT 120
      LABELS ${label})
endfunction()
