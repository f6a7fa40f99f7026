# The page's own tests: Vitest (jsdom) over the transport and the stand-in, and the packed
# page in Debian's Chromium against the in-page stand-in of the shell.
# Node and npm run as NOLU_PAGE_NODE and NOLU_PAGE_NPM (cmake/PageNode.cmake), through
# scripts/with-node, which puts the project's tool Node first when install-deps had to bring
# one (the system's Node being older than the page needs).
# No import circle among the page's modules: static imports, re-exports and dynamic imports
# (the walk reads the sources with the TypeScript parser of the page's packages).
add_test(NAME ui.import_cycles
  COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/scripts/check-import-cycles.mjs ${CMAKE_SOURCE_DIR}/ui/src
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui.import_cycles PROPERTIES TIMEOUT 60)
# No feature reaches into another's modules: across features only through the index module,
# and the shared folders import no feature (the same walk; tests left out).
add_test(NAME ui.feature_boundaries
  COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/scripts/check-feature-boundaries.mjs ${CMAKE_SOURCE_DIR}/ui/src
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui.feature_boundaries PROPERTIES TIMEOUT 60)
# Every file of the page is as its pinned Prettier writes it with ui/.prettierrc.json (120
# columns, as the C++ side); the second test shows the check notices a file out of format.
add_test(NAME ui.format
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_format.sh ${CMAKE_SOURCE_DIR})
add_test(NAME ui.format_self
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_format.sh --self-test ${CMAKE_SOURCE_DIR})
set_tests_properties(ui.format ui.format_self PROPERTIES TIMEOUT 120)

if(EXISTS /usr/bin/chromium)
  add_test(NAME ui.vitest COMMAND ${NOLU_PAGE_NPM} run --silent test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  # The whole page suite takes about four CPU-minutes: beside a full ctest run on a busy
  # machine it passed 180 s, so the limit only catches a run that hangs.
  set_tests_properties(ui.vitest PROPERTIES TIMEOUT 600)
  # The packed page leaves the account and update addresses empty unless the build names
  # them (then it neither checks for updates nor signs in). The page tests run the same
  # page built with stand-in addresses, which they answer themselves.
  add_test(NAME ui.test_page
    COMMAND ${CMAKE_COMMAND} -E env NOLU_UPDATE_ENDPOINT=https://update.nolu.test/api/app/latest
      NOLU_ACCOUNT_BASE_URL=https://account.nolu.test
      ${NOLU_PAGE_NPM} exec --offline -- vite build --logLevel warn --emptyOutDir --outDir ${CMAKE_BINARY_DIR}/ui-test-page
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.test_page PROPERTIES TIMEOUT 300 FIXTURES_SETUP ui_test_page)
  add_test(NAME ui.stand_in
    COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/stand-in.mjs ${CMAKE_BINARY_DIR}/window-screenshots/stand-in.png
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.stand_in PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED ui_test_page
    ENVIRONMENT NOLU_UI_PAGE=${CMAKE_BINARY_DIR}/ui-test-page)

  # The frame, the update checks and the sign-in, each in its own browser.
  foreach(nolu_page_test frame update auth)
    add_test(NAME ui.${nolu_page_test}
      COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/${nolu_page_test}.mjs ${CMAKE_BINARY_DIR}/window-screenshots/${nolu_page_test}.png
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
    set_tests_properties(ui.${nolu_page_test} PROPERTIES TIMEOUT 150 FIXTURES_REQUIRED ui_test_page
      ENVIRONMENT NOLU_UI_PAGE=${CMAKE_BINARY_DIR}/ui-test-page)
  endforeach()

  # Every route at 980x600 in both languages and both themes: contrast, theme-following native
  # controls, controls inside the window and uncovered, names; a screenshot of each is kept.
  add_test(NAME ui.routes
    COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/routes.mjs ${CMAKE_BINARY_DIR}/window-screenshots/routes
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.routes PROPERTIES TIMEOUT 200 FIXTURES_REQUIRED ui_test_page
    ENVIRONMENT NOLU_UI_PAGE=${CMAKE_BINARY_DIR}/ui-test-page)
endif()

# The noise reduction page on its own against the stand-in (builds its own page first).
if(EXISTS /usr/bin/chromium)
  add_test(NAME ui.denoise
    COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/denoise.mjs ${CMAKE_BINARY_DIR}/window-screenshots/denoise.png
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.denoise PROPERTIES TIMEOUT 180)
endif()

# The preview tile and players, and the task history and My Files pages, each mounted alone
# in a harness page built at test time, against the stand-in (media made with the ffmpeg CLI).
find_program(NOLU_FFMPEG_FOR_UI ffmpeg)
if(NOLU_FFMPEG_FOR_UI AND EXISTS /usr/bin/chromium)
  add_test(NAME ui.preview COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/preview.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.preview PROPERTIES TIMEOUT 300)
  add_test(NAME ui.history COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/history.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.history PROPERTIES TIMEOUT 240)
endif()

# The watermark page on its own against the stand-in, previewing frames made with the ffmpeg
# CLI (builds its own page first).
if(NOLU_FFMPEG_FOR_UI AND EXISTS /usr/bin/chromium)
  add_test(NAME ui.watermark
    COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/watermark.mjs ${CMAKE_BINARY_DIR}/window-screenshots/watermark.png
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.watermark PROPERTIES TIMEOUT 240)
endif()

# The home page and the metadata editor inside the whole interface (a harness page built at
# test time that also shows the tool stores), against the stand-in; the home page's pictures
# come from ui/public, made by the page build.
if(EXISTS /usr/bin/chromium)
  foreach(nolu_page_test home metadata)
    add_test(NAME ui.${nolu_page_test}
      COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/${nolu_page_test}.mjs ${CMAKE_BINARY_DIR}/window-screenshots/${nolu_page_test}.png
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
    set_tests_properties(ui.${nolu_page_test} PROPERTIES TIMEOUT 180)
  endforeach()
endif()

# The compressor page on its own against the stand-in, with files made by the ffmpeg CLI
# and probed by ffprobe (builds its own page first).
find_program(NOLU_FFPROBE_FOR_UI ffprobe)
if(NOLU_FFMPEG_FOR_UI AND NOLU_FFPROBE_FOR_UI AND EXISTS /usr/bin/chromium)
  add_test(NAME ui.compressor
    COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/compressor.mjs ${CMAKE_BINARY_DIR}/window-screenshots/compressor.png
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.compressor PROPERTIES TIMEOUT 180)
endif()

# The converter page on its own against the stand-in: media made with the ffmpeg CLI and
# probed with ffprobe, whose facts the stand-in answers (builds its own page first).
if(NOLU_FFMPEG_FOR_UI AND NOLU_FFPROBE_FOR_UI AND EXISTS /usr/bin/chromium)
  add_test(NAME ui.converter
    COMMAND ${NOLU_PAGE_NODE} ${CMAKE_SOURCE_DIR}/ui/tests/e2e/converter.mjs ${CMAKE_BINARY_DIR}/window-screenshots/converter.png
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.converter PROPERTIES TIMEOUT 300)
endif()
