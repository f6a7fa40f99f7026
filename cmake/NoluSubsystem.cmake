# Build cost: units are compiled in unity batches (CMAKE_UNITY_BUILD in the top file), so
# the templates that nearly every unit instantiates (fmt, nlohmann, the standard library)
# are compiled once per batch instead of once per file. Precompiled headers bought nothing
# measurable here (the time goes into instantiation and code generation, not parsing), so
# none are used; `tools/build-cost` shows where the time goes.

# nolu_subsystem(NAME [DEPS targets...] [DEFINITIONS defs...] [EXCLUDE files...])
# Builds every .cpp of src/NAME into the static library nolu_NAME and records it for the
# programs. EXCLUDE names files (relative to src/NAME) that another target builds.
function(nolu_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;DEFINITIONS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  # Files named *_main.cpp are program entry points, built by their own targets.
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${name}/${excluded})
  endforeach()
  add_library(nolu_${name} STATIC ${sources})
  target_include_directories(nolu_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(nolu_${name} PUBLIC ${ARG_DEPS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(nolu_${name} PUBLIC ${ARG_DEFINITIONS})
  endif()
  set_property(GLOBAL APPEND PROPERTY NOLU_LIBRARIES nolu_${name})
endfunction()

# nolu_all_libraries(OUT): every subsystem library built so far, most dependent first.
function(nolu_all_libraries out)
  get_property(libs GLOBAL PROPERTY NOLU_LIBRARIES)
  list(REVERSE libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# nolu_test_program(TARGET): the compile settings of test code. Test programs are not
# shipped and their own code does little work (the libraries under test stay optimised),
# so they are compiled for compile speed: light optimisation, line tables only.
function(nolu_test_program target)
  target_compile_options(${target} PRIVATE ${NOLU_TEST_COMPILE_OPTIONS})
endfunction()

# nolu_tests(NAME [DEPS targets...]): one GoogleTest program per tests/NAME folder. It links
# nolu_NAME when there is such a library, whose PUBLIC dependencies bring what it builds on,
# and nothing else beyond DEPS: a test that reaches past its subsystem's layers fails to link.
function(nolu_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  if(TARGET nolu_${name})
    target_link_libraries(test_${name} PRIVATE nolu_${name})
  endif()
  target_link_libraries(test_${name} PRIVATE nolu_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  nolu_test_program(test_${name})
  # The crash drills kill child processes at random moments and take most of a run's time;
  # they carry the label "slow", so `ctest -LE slow` gives a quick pass while working.
  # `make test` and CI run them like any other test.
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-${NOLU_SLOW_TESTS}"
    PROPERTIES FIXTURES_REQUIRED media_fixtures)
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${NOLU_SLOW_TESTS}"
    PROPERTIES FIXTURES_REQUIRED media_fixtures LABELS slow)
endfunction()

# The GoogleTest suites labelled "slow" (a --gtest_filter pattern list).
set(NOLU_SLOW_TESTS "CrashDrill.*:*/CrashDrill.*:FaultCrashDrill.*:OutsideAccessDrill.*:StorageCrash.*:QueueCrash.*")
