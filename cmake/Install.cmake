# What `cmake --install` (make install, the .deb) puts where, below the prefix:
#   bin/nolu                                    the program
#   lib/nolu/nolu-dev                           the developer runner (a developer's tool, off PATH)
#   share/nolu/resources/                       resources (base/paths.cpp looks in <prefix>/share/nolu)
#   share/applications/nolu.desktop             the entry that makes nolu:// links reach the program
#   share/icons/hicolor/<size>/apps/nolu.png    the icons (32 to 512 pixels), and scalable/apps/nolu.svg
#   share/metainfo/com.nolu.Nolu.metainfo.xml        AppStream description
#   share/man/man1/nolu.1.gz                    the manual page
#   share/doc/nolu/                             licence texts (the program's and the font's), changelog.gz
#   share/doc/nolu-dev                          a link to nolu (the developer package's documents)
# Two install components, one Debian package each (cmake/Package.cmake): `nolu-dev` holds the
# developer runner and its doc link, `nolu` everything else. `make install` installs both.
# `make uninstall` removes every file the last install wrote (install_manifest.txt).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME nolu)

set(NOLU_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(NOLU_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS nolu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nolu-dev RUNTIME DESTINATION lib/nolu COMPONENT nolu-dev)
# The resource folder as the build tree has it beside the program: the watermark's font,
# which the page is served too (one file: the program packs no copy of it).
install(DIRECTORY ${NOLU_RESOURCE_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/nolu)
install(FILES ${NOLU_PACKAGING_DIR}/OFL-1.1.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/nolu/resources/fonts)

install(FILES ${CMAKE_SOURCE_DIR}/nolu.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(nolu_icon IN ITEMS "32x32:32x32.png" "48x48:48x48.png" "128x128:128x128.png" "256x256:128x128@2x.png"
    "512x512:icon.png")
  string(REPLACE ":" ";" nolu_icon "${nolu_icon}")
  list(GET nolu_icon 0 nolu_icon_size)
  list(GET nolu_icon 1 nolu_icon_file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${nolu_icon_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${nolu_icon_size}/apps RENAME nolu.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/nolu.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The release date of the metainfo, the changelog and the manual page: SOURCE_DATE_EPOCH when
# the builder sets it (scripts/build-deb does), else the last commit's time, so that one
# commit always makes the same files (string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE nolu_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE nolu_git_status)
  if(nolu_git_status EQUAL 0 AND nolu_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${nolu_commit_time})
    set(nolu_date_from_commit TRUE)
  endif()
endif()
string(TIMESTAMP NOLU_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP NOLU_RELEASE_TIME_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP NOLU_RELEASE_MONTH "%B %Y" UTC)
if(nolu_date_from_commit)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

configure_file(${NOLU_PACKAGING_DIR}/com.nolu.Nolu.metainfo.xml ${NOLU_PACKAGING_OUT}/com.nolu.Nolu.metainfo.xml @ONLY)
install(FILES ${NOLU_PACKAGING_OUT}/com.nolu.Nolu.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian keeps manual pages compressed, without a time stamp in the gzip header.
configure_file(${NOLU_PACKAGING_DIR}/nolu.1.in ${NOLU_PACKAGING_OUT}/nolu.1 @ONLY)
add_custom_command(OUTPUT ${NOLU_PACKAGING_OUT}/nolu.1.gz
  COMMAND gzip -9 -n -c ${NOLU_PACKAGING_OUT}/nolu.1 > ${NOLU_PACKAGING_OUT}/nolu.1.gz
  DEPENDS ${NOLU_PACKAGING_OUT}/nolu.1
  COMMENT "Compressing the manual page")
add_custom_target(nolu-man ALL DEPENDS ${NOLU_PACKAGING_OUT}/nolu.1.gz)
install(FILES ${NOLU_PACKAGING_OUT}/nolu.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${NOLU_PACKAGING_DIR}/copyright ${NOLU_PACKAGING_DIR}/OFL-1.1.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The developer package depends on the program's of the same version, so its documents are
# the program's, as Debian links the folders of packages built together (dh_installdocs
# --link-doc).
file(MAKE_DIRECTORY ${NOLU_PACKAGING_OUT})
file(CREATE_LINK nolu ${NOLU_PACKAGING_OUT}/doc-nolu-dev SYMBOLIC)
install(FILES ${NOLU_PACKAGING_OUT}/doc-nolu-dev DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc RENAME nolu-dev
  COMPONENT nolu-dev)

# The package's changelog, in Debian's form and compressed as Debian keeps it. The
# maintainer is that of the package (cmake/Package.cmake, included later, reads the same).
set(NOLU_PACKAGE_MAINTAINER "The Nolu kits developers <developers@nolu.com>" CACHE STRING
  "the Maintainer field of the Debian package and its changelog")
configure_file(${NOLU_PACKAGING_DIR}/changelog.in ${NOLU_PACKAGING_OUT}/changelog @ONLY)
add_custom_command(OUTPUT ${NOLU_PACKAGING_OUT}/changelog.gz
  COMMAND gzip -9 -n -c ${NOLU_PACKAGING_OUT}/changelog > ${NOLU_PACKAGING_OUT}/changelog.gz
  DEPENDS ${NOLU_PACKAGING_OUT}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(nolu-changelog ALL DEPENDS ${NOLU_PACKAGING_OUT}/changelog.gz)
install(FILES ${NOLU_PACKAGING_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DNOLU_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the files of the last install"
  VERBATIM)
