# The desktop window of nolu_shell: GTK 3 + WebKitGTK 4.1, Brotli for the packed page, and
# the packed page itself (ui/dist built by npm, then packed by nolu-pack-assets).
pkg_check_modules(NOLU_WINDOW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0 libbrotlidec)
target_link_libraries(nolu_shell PUBLIC PkgConfig::NOLU_WINDOW)

# Remote services of the page (build settings; the content security policy admits them).
# Empty means not configured: no update check is made and sign-in says it is not set up.
set(NOLU_UPDATE_ENDPOINT "" CACHE STRING "update check address (https, path /api/app/latest)")
set(NOLU_ACCOUNT_BASE_URL "" CACHE STRING "account server base address (https)")
set(NOLU_ANALYTICS_URL "" CACHE STRING "web analytics endpoint")
# Sign-in and updates go only over https (plain http only to this machine, for tests).
foreach(address IN ITEMS NOLU_UPDATE_ENDPOINT NOLU_ACCOUNT_BASE_URL)
  if(NOT "${${address}}" STREQUAL "" AND NOT "${${address}}" MATCHES "^(https://|http://(localhost|127\\.0\\.0\\.1|\\[::1\\])(:[0-9]+)?(/|$))")
    message(FATAL_ERROR "${address} must be an https address (http only to localhost, 127.0.0.1 or [::1]): ${${address}}")
  endif()
endforeach()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/shell/config.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  NOLU_UPDATE_ENDPOINT="${NOLU_UPDATE_ENDPOINT}"
  NOLU_ACCOUNT_BASE_URL="${NOLU_ACCOUNT_BASE_URL}"
  NOLU_ANALYTICS_URL="${NOLU_ANALYTICS_URL}")

set(NOLU_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(NOLU_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(GLOB_RECURSE nolu_ui_inputs CONFIGURE_DEPENDS ${NOLU_UI_DIR}/src/* ${NOLU_UI_DIR}/public/*
  ${NOLU_UI_DIR}/locales/* ${NOLU_UI_DIR}/scripts/*)
list(APPEND nolu_ui_inputs ${NOLU_UI_DIR}/index.html ${NOLU_UI_DIR}/package.json ${NOLU_UI_DIR}/package-lock.json
  ${NOLU_UI_DIR}/vite.config.ts ${NOLU_UI_DIR}/tsconfig.json)
set(nolu_ui_stamp ${NOLU_GENERATED_DIR}/ui-dist.stamp)
# The page's font is the resource folder's (NOLU_PAGE_FONT: make-assets.py copies its bytes
# into ui/public rather than cutting the face a second time).
add_custom_command(OUTPUT ${nolu_ui_stamp}
  COMMAND ${CMAKE_COMMAND} -E env NOLU_UPDATE_ENDPOINT=${NOLU_UPDATE_ENDPOINT} NOLU_ACCOUNT_BASE_URL=${NOLU_ACCOUNT_BASE_URL}
    NOLU_ANALYTICS_URL=${NOLU_ANALYTICS_URL} NOLU_PAGE_FONT=${NOLU_RESOURCE_FONT}
    bash ${CMAKE_SOURCE_DIR}/scripts/with-node bash ${NOLU_UI_DIR}/scripts/build-dist.sh
  COMMAND ${CMAKE_COMMAND} -E touch ${nolu_ui_stamp}
  WORKING_DIRECTORY ${NOLU_UI_DIR}
  DEPENDS ${nolu_ui_inputs} ${NOLU_RESOURCE_FONT} nolu-resource-font
  COMMENT "Building the page (ui/dist)"
  VERBATIM)

set(nolu_packed_cpp ${NOLU_GENERATED_DIR}/packed_assets.cpp)
set(nolu_packed_bin ${NOLU_GENERATED_DIR}/packed_assets.bin)
# A page file with the bytes of a resource file (the font) is served from that file, not packed.
add_custom_command(OUTPUT ${nolu_packed_cpp} ${nolu_packed_bin}
  COMMAND nolu-pack-assets ${NOLU_UI_DIR}/dist ${nolu_packed_cpp} ${nolu_packed_bin} ${NOLU_RESOURCE_DIR}
  DEPENDS nolu-pack-assets ${nolu_ui_stamp} ${NOLU_RESOURCE_FONT} nolu-resource-font
  COMMENT "Packing ui/dist into the page library"
  VERBATIM)
set_source_files_properties(${nolu_packed_cpp} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${nolu_packed_bin}
  SKIP_UNITY_BUILD_INCLUSION TRUE)

# The packed page and the context that names it are a library of their own, linked only by
# the programs that serve the page (nolu, the window test hosts) and the shell's tests, so
# no other program waits for the npm build.
add_library(nolu_page STATIC ${nolu_packed_cpp} ${CMAKE_SOURCE_DIR}/src/shell/generated_context.cpp)
target_link_libraries(nolu_page PUBLIC nolu_shell)
