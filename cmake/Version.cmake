# The program's one version is project(nolu VERSION ...). The sources that need it get it as
# NOLU_VERSION on their own compile line (nolu_version_for), so a new version rebuilds only
# them; the page reads it from ui/package.json, which must carry the same text.
file(READ ${CMAKE_SOURCE_DIR}/ui/package.json nolu_ui_package_json)
string(JSON nolu_ui_version ERROR_VARIABLE nolu_ui_version_error GET "${nolu_ui_package_json}" version)
if(NOT nolu_ui_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version \"${nolu_ui_version}\" but the project is ${PROJECT_VERSION}: "
    "set the same version in both")
endif()

# Included after every target exists. nolu_version_for(TARGET files...): those sources of
# TARGET see NOLU_VERSION ("0.1.7").
function(nolu_version_for target)
  if(TARGET ${target})
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
      NOLU_VERSION="${PROJECT_VERSION}")
  endif()
endfunction()
nolu_version_for(nolu_shell ${CMAKE_SOURCE_DIR}/src/shell/config.cpp)
nolu_version_for(nolu_app ${CMAKE_SOURCE_DIR}/src/app/startup.cpp)
nolu_version_for(nolu-dev ${CMAKE_SOURCE_DIR}/tools/nolu-dev/main.cpp)
nolu_version_for(nolu-job ${CMAKE_SOURCE_DIR}/tools/nolu-job/main.cpp)
nolu_version_for(test_app ${CMAKE_SOURCE_DIR}/tests/app/startup_test.cpp)
