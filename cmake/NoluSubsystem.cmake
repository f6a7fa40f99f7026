# Headers that nearly every unit includes and that cost seconds to parse each time; each
# library and test program precompiles them once.
set(NOLU_PRECOMPILED_HEADERS
  <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional> <string> <string_view> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# nolu_precompile(TARGET [extra headers...]): precompiles the shared heavy headers for TARGET.
function(nolu_precompile target)
  target_precompile_headers(${target} PRIVATE ${NOLU_PRECOMPILED_HEADERS} ${ARGN})
endfunction()

# nolu_subsystem(NAME [DEPS targets...] [DEFINITIONS defs...])
# Builds every .cpp of src/NAME into the static library nolu_NAME and records it for the programs.
function(nolu_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;DEFINITIONS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  # Files named *_main.cpp are program entry points, built by their own targets.
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  add_library(nolu_${name} STATIC ${sources})
  target_include_directories(nolu_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(nolu_${name} PUBLIC ${ARG_DEPS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(nolu_${name} PUBLIC ${ARG_DEFINITIONS})
  endif()
  nolu_precompile(nolu_${name})
  set_property(GLOBAL APPEND PROPERTY NOLU_LIBRARIES nolu_${name})
endfunction()

# nolu_all_libraries(OUT): every subsystem library built so far, most dependent first.
function(nolu_all_libraries out)
  get_property(libs GLOBAL PROPERTY NOLU_LIBRARIES)
  list(REVERSE libs)
  set(${out} ${libs} PARENT_SCOPE)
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
  nolu_precompile(test_${name} <gtest/gtest.h>)
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED media_fixtures)
endfunction()
