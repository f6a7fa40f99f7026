# The Node.js and npm the page and window tests run with. install-deps brings the pinned
# Node (with its own npm) into .tools/node when the system's Node is outside the page's
# range, as Debian 12's Node 18 is; scripts/with-node puts that folder first in PATH, so
# every page and window test runs its commands through NOLU_PAGE_NODE and NOLU_PAGE_NPM.
#
# The tests are configured only with GoogleTest present, that is once the test packages
# are installed: a Node or npm missing or out of range then stops the configuration
# (leaving the page and window tests out silently would let a green run hide them).
set(NOLU_TOOL_NODE_BIN ${CMAKE_SOURCE_DIR}/.tools/node/bin)
set(NOLU_PAGE_NODE bash ${CMAKE_SOURCE_DIR}/scripts/with-node node)
set(NOLU_PAGE_NPM bash ${CMAKE_SOURCE_DIR}/scripts/with-node npm)

# NO_CACHE: a tool Node brought after the first configuration must win on the next one.
find_program(nolu_node_program node HINTS ${NOLU_TOOL_NODE_BIN} NO_CACHE)
find_program(nolu_npm_program npm HINTS ${NOLU_TOOL_NODE_BIN} NO_CACHE)

function(nolu_check_page_node)
  set(fix "run `scripts/install-deps test` (make test does), which brings the pinned Node and npm into .tools/node")
  foreach(tool node npm)
    if(NOT nolu_${tool}_program)
      message(FATAL_ERROR "The page and window tests need node and npm, and no ${tool} was found; ${fix}.")
    endif()
  endforeach()
  execute_process(COMMAND ${NOLU_PAGE_NODE} --version
    OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE node_failed)
  execute_process(COMMAND ${NOLU_PAGE_NPM} --version
    OUTPUT_VARIABLE npm_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE npm_error RESULT_VARIABLE npm_failed
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  if(node_failed OR npm_failed)
    message(FATAL_ERROR "The page's node or npm does not run (node: ${node_version}, npm: ${npm_error}); ${fix}.")
  endif()
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/install-deps --node-in-range ${node_version}
    RESULT_VARIABLE out_of_range)
  if(out_of_range)
    file(READ ${CMAKE_SOURCE_DIR}/ui/package.json package_json)
    string(JSON range GET "${package_json}" engines node)
    message(FATAL_ERROR "The page and window tests would run with Node ${node_version}, outside the page's range "
      "\"${range}\"; ${fix}.")
  endif()
  message(STATUS "Page and window tests: Node ${node_version}, npm ${npm_version} (${nolu_node_program})")
endfunction()
nolu_check_page_node()
