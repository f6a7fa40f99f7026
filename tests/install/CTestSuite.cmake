# The install rules as a user meets them: a staged install (DESTDIR into a temporary
# folder), its desktop entry, metainfo, scheme handler and a forwarded nolu:// link, the
# uninstall, and the Debian package's control data and binaries.
find_program(NOLU_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(NOLU_APPSTREAMCLI appstreamcli)
find_program(NOLU_GIO gio)
find_program(NOLU_XDG_OPEN xdg-open)
if(NOLU_DESKTOP_FILE_VALIDATE AND NOLU_APPSTREAMCLI AND NOLU_GIO AND NOLU_XDG_OPEN)
  add_test(NAME install.checks
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(install.checks PROPERTIES TIMEOUT 900)
else()
  message(WARNING "desktop-file-utils, appstream, libglib2.0-bin or xdg-utils missing: install.checks is not registered")
endif()

# Which Node versions install-deps takes as they are (the range of ui/package.json "engines").
add_test(NAME install.node_range COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_node_range.sh ${CMAKE_SOURCE_DIR})

# A user without root and without sudo is told what to do instead of meeting a missing sudo.
add_test(NAME install.no_root COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_no_root.sh ${CMAKE_SOURCE_DIR})
# Through sudo, whose env_reset drops what is exported, apt-get still runs without questions.
add_test(NAME install.sudo_env COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_sudo_env.sh ${CMAKE_SOURCE_DIR})

# The pinned Node and npm come from the registry only with their pinned integrity; a failure
# says what went wrong and what to check (a registry of the test's own on loopback).
add_test(NAME install.registry_fetch
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_registry_fetch.py ${CMAKE_SOURCE_DIR})
set_tests_properties(install.registry_fetch PROPERTIES TIMEOUT 120)

# The font subsets are the same bytes from one commit: fontTools takes SOURCE_DATE_EPOCH.
add_test(NAME install.font_reproducible COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_font_reproducible.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(install.font_reproducible PROPERTIES TIMEOUT 600)

# The package's compiler flags (dpkg-buildflags with every hardening feature: the fortified
# calls of _FORTIFY_SOURCE warn of results left unread) reveal warnings no other build sees:
# every library of src/ is built once with them and -Werror, in a tree of its own, removed
# again when it passes.
add_test(NAME install.hardened_build
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_hardened_build.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/hardened 4)
set_tests_properties(install.hardened_build PROPERTIES TIMEOUT 3600 PROCESSORS 4)
