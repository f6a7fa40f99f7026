# `make deb`: Debian packages of the install rules (cmake/Install.cmake) with CPack, one per
# install component, as Debian splits a developer's tools from the program: `nolu` (the
# program, its resources and desktop files) and `nolu-dev` (the developer runner, which
# depends on `nolu` of the same version for the resources it reads). Library dependencies
# come from dpkg-shlibdeps; the programs and data the program runs or loads at run time (the
# ffmpeg child, GStreamer's decoders for the page's media) are named here. The package
# carries its own subset of the CJK face (the watermark's default font, which the page is
# served too), so the whole collection is only recommended (it gives the page's native
# controls and any font picked by name their Chinese glyphs). Binaries are stripped; their
# debug symbols go into one -dbgsym package per package, compressed. `make deb`
# (scripts/build-deb) builds them in their own hardened build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# NOLU_PACKAGE_MAINTAINER is set in cmake/Install.cmake (the changelog names it too).
set(CPACK_PACKAGE_CONTACT "${NOLU_PACKAGE_MAINTAINER}")
# Every component is packed (an install rule without one falls into `nolu`, the default of
# cmake/Install.cmake); scripts/build-deb stops at a package it does not know.
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's description starts with its own summary line (CPack would put one common
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before both). Lines stay within 80 characters (lintian).
set(CPACK_DEBIAN_NOLU_PACKAGE_NAME nolu)
set(CPACK_DEBIAN_NOLU_DESCRIPTION "desktop media toolkit: convert, compress, denoise and watermark media
Nolu kits converts, compresses, denoises and watermarks video, audio and
images, makes GIF and APNG animations and edits tags, with a persistent job
queue and history, in a GTK window showing a web page.")
set(CPACK_DEBIAN_NOLU-DEV_PACKAGE_NAME nolu-dev)
set(CPACK_DEBIAN_NOLU-DEV_DESCRIPTION "developer runner of Nolu kits (commands and jobs without a window)
nolu-dev runs the commands and media jobs of Nolu kits from a terminal, without
a window or a display: it prints each event and answer as a JSON line, runs a
session of commands and reads and writes the program's records. It is a
developer's tool and lies off PATH, in /usr/lib/nolu/nolu-dev.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The debug-info step strips the binaries itself after copying their symbols out; stripping
# before it would leave it nothing to copy.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# xz, as dpkg-deb packs by default: the package stays well under 8 MiB.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_NOLU_PACKAGE_DEPENDS "ffmpeg, gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
set(CPACK_DEBIAN_NOLU_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# The runner reads the program's resources and runs its ffmpeg child: the program's package
# of the same version brings them, and its own libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_NOLU-DEV_PACKAGE_DEPENDS "nolu (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_NOLU-DEV_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The debug files are written with their DWARF sections compressed, as Debian's dh_strip
# writes them (objcopy --only-keep-debug --compress-debug-sections): a fraction of the size.
# The debug link CPack then adds to each stripped binary names the compressed file's CRC.
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_SOURCE_DIR}/packaging/objcopy-compressed-debug)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
