# The real window under Xvfb, driven through WebKitWebDriver: the bridge, events, channels,
# the permission table, the scopes, the asset scheme's byte ranges, the content security
# policy, local storage across a restart, and a screenshot of window "main"; then the pages
# with the program's real native side, and the forced-update page.
add_executable(nolu-window-test-host ${CMAKE_CURRENT_LIST_DIR}/window_host_main.cpp)
target_link_libraries(nolu-window-test-host PRIVATE nolu_page ${NOLU_LIBS})
set_target_properties(nolu-window-test-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The program exactly as `nolu` is built, but as a development build.
add_executable(nolu-window-development ${CMAKE_SOURCE_DIR}/src/app/nolu_main.cpp)
target_link_libraries(nolu-window-development PRIVATE nolu_page ${NOLU_LIBS})
target_compile_definitions(nolu-window-development PRIVATE NOLU_DEVELOPMENT_BUILD=1)
set_target_properties(nolu-window-development PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The program's real start-up and command table, with the page's dialogs answered from a
# file the test writes (GTK's native dialogs cannot be clicked through WebDriver).
add_executable(nolu-window-app-host ${CMAKE_CURRENT_LIST_DIR}/app_host_main.cpp)
target_link_libraries(nolu-window-app-host PRIVATE nolu_page ${NOLU_LIBS})
set_target_properties(nolu-window-app-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_program(NOLU_XVFB_RUN xvfb-run)
find_program(NOLU_WEBKIT_DRIVER WebKitWebDriver)
if(NOLU_XVFB_RUN AND NOLU_WEBKIT_DRIVER)
  # The page's Node (cmake/PageNode.cmake): the tool Node of install-deps first, when there is one.
  set(NOLU_NODE ${NOLU_PAGE_NODE})
  set(nolu_window_run ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE}
    ${CMAKE_CURRENT_LIST_DIR}/webdriver_test.mjs --driver ${NOLU_WEBKIT_DRIVER}
    --out ${CMAKE_BINARY_DIR}/window-screenshots)
  add_test(NAME window.bridge
    COMMAND ${nolu_window_run} --binary $<TARGET_FILE:nolu-window-test-host> --name bridge --full)
  set_tests_properties(window.bridge PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

  # Media elements through the loopback media server (NOLU_TEST_MEDIA_MB sets the size of
  # the clip whose memory cost is measured; about 100 MB by default, 200 for the full measurement).
  add_test(NAME window.media
    COMMAND ${nolu_window_run} --binary $<TARGET_FILE:nolu-window-test-host> --name media --media)
  set_tests_properties(window.media PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

  # The program itself, built as a development build: only that takes --automation, which
  # WebKitWebDriver needs (the shipped program refuses it; tests/app checks that).
  add_test(NAME window.app
    COMMAND ${nolu_window_run} --binary $<TARGET_FILE:nolu-window-development> --name app)
  set_tests_properties(window.app PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)

  # A file dialog and a save dialog left up past the web engine's idle time: their answers
  # arrive and the window goes on answering the page.
  add_test(NAME window.slow_dialog
    COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/slow_dialog_test.mjs
      --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
  set_tests_properties(window.slow_dialog PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)

  # The pages with the real native side: noise reduction of generated media into a picked
  # output folder, the task history, and the previews (direct play and the live stream).
  find_program(NOLU_FFMPEG_FOR_WINDOW ffmpeg)
  if(NOLU_FFMPEG_FOR_WINDOW)
    add_test(NAME window.pages
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/pages_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.pages PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

    # The tool pages with the real native side: conversions, a compression, a watermark and
    # a re-tagged copy of generated media, each checked with ffprobe.
    add_test(NAME window.tools
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/tools_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.tools PROPERTIES TIMEOUT 320 RUN_SERIAL TRUE)

    # The user's own results: a WebM, a .jpeg, an MP4 and a PNG added through the native dialog
    # and converted; after a restart My Files still previews the MP4 and the PNG.
    add_test(NAME window.outputs
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/outputs_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.outputs PROPERTIES TIMEOUT 320 RUN_SERIAL TRUE)

    # The page's process killed under filled tool lists and a half-typed metadata form: the
    # window loads the page again and the lists and the form are back.
    add_test(NAME window.restore
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/restore_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.restore PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

    # The converter with many files: the footer's format only where it fits (ffprobe), a page
    # away during a batch that comes back knowing how every task ended, and 500 pictures
    # converted with "Convert All" without an update loop in the log.
    add_test(NAME window.long_list
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/long_list_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.long_list PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

    # Thumbnails that outlive a small native cache (--thumbnail-cache): scrolling through 300
    # pictures finds no broken image, and a file that fails to load fills its row.
    add_test(NAME window.thumbnails
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/thumbnails_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.thumbnails PROPERTIES TIMEOUT 420 RUN_SERIAL TRUE)
  endif()

  # The forced-update page: the page built with stand-in addresses, served from loopback
  # through the remote front-end variable, with an update address where nothing answers.
  if(TEST ui.test_page)
    add_test(NAME window.force_update
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/force_update_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-app-host> --page ${CMAKE_BINARY_DIR}/ui-test-page
        --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.force_update PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE FIXTURES_REQUIRED ui_test_page)
  endif()
else()
  message(WARNING "xvfb-run or WebKitWebDriver missing: the window tests are not registered (run scripts/install-deps)")
endif()

# SIGTERM while the start-up's dialog is up (the storage cannot open) ends the program.
find_program(NOLU_XDOTOOL_FOR_DIALOG xdotool)
if(NOLU_XVFB_RUN AND NOLU_XDOTOOL_FOR_DIALOG)
  add_test(NAME window.start_dialog_stop
    COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" bash ${CMAKE_CURRENT_LIST_DIR}/start_dialog_stop.sh
      $<TARGET_FILE:nolu>)
  set_tests_properties(window.start_dialog_stop PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "PASS"
    FAIL_REGULAR_EXPRESSION "FAIL")
endif()

# WebKit's inspector variables: the shipped program serves nothing at the address they name,
# the development build of the same program does.
find_program(NOLU_CURL_FOR_INSPECTOR curl)
if(NOLU_XVFB_RUN AND NOLU_CURL_FOR_INSPECTOR)
  add_test(NAME window.inspector_environment
    COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" bash ${CMAKE_CURRENT_LIST_DIR}/inspector_environment.sh
      $<TARGET_FILE:nolu> $<TARGET_FILE:nolu-window-development>)
  set_tests_properties(window.inspector_environment PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
    PASS_REGULAR_EXPRESSION "PASS" FAIL_REGULAR_EXPRESSION "FAIL")
endif()

# A drag source for the acceptance suite: a real XDND drag of files onto the program's window.
add_executable(nolu-window-drag-source ${CMAKE_CURRENT_LIST_DIR}/drag_source_main.c)
pkg_check_modules(NOLU_DRAG_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(nolu-window-drag-source PRIVATE PkgConfig::NOLU_DRAG_GTK)
set_target_properties(nolu-window-drag-source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The whole road in the program itself, once per language: input through GTK's own dialogs
# (xdotool) and a drag from the drag source, every output checked with ffprobe and found in
# Tasks and My Files; screenshots under window-screenshots/acceptance/<lang>/.
find_program(NOLU_XDOTOOL xdotool)
find_program(NOLU_FFMPEG_FOR_ACCEPTANCE ffmpeg)
if(NOLU_XVFB_RUN AND NOLU_WEBKIT_DRIVER AND NOLU_XDOTOOL AND NOLU_FFMPEG_FOR_ACCEPTANCE)
  foreach(lang en zh)
    add_test(NAME window.acceptance.${lang}
      COMMAND ${NOLU_XVFB_RUN} -a -s "-screen 0 1280x800x24" ${NOLU_NODE} ${CMAKE_CURRENT_LIST_DIR}/acceptance_test.mjs
        --driver ${NOLU_WEBKIT_DRIVER} --binary $<TARGET_FILE:nolu-window-development> --drag-source $<TARGET_FILE:nolu-window-drag-source>
        --lang ${lang} --out ${CMAKE_BINARY_DIR}/window-screenshots)
    set_tests_properties(window.acceptance.${lang} PROPERTIES TIMEOUT 320 RUN_SERIAL TRUE)
  endforeach()
else()
  message(WARNING "xdotool, ffmpeg, xvfb-run or WebKitWebDriver missing: the acceptance suite is not registered (run scripts/install-deps test)")
endif()
