# `make deb`: a Debian package of the install rules (cmake/Install.cmake) with CPack.
# Library dependencies come from dpkg-shlibdeps; the programs and data the program runs or
# loads at run time (the ffmpeg child, GStreamer's decoders for the page's media) are named
# here. The package carries its own subset of the CJK face (the watermark's default font), so
# the whole collection is only recommended (it gives the page's native controls and any font
# picked by name their Chinese glyphs). Binaries are stripped; their debug symbols go into a
# -dbgsym package. `make deb` (scripts/build-deb) builds it in its own hardened build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# NOLU_PACKAGE_MAINTAINER is set in cmake/Install.cmake (the changelog names it too).
set(CPACK_PACKAGE_CONTACT "${NOLU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop media toolkit: convert, compress, denoise and watermark media")
# Lines of the long description stay within 80 characters (lintian).
set(CPACK_PACKAGE_DESCRIPTION "Nolu kits converts, compresses, denoises and watermarks video, audio and
images, makes GIF and APNG animations and edits tags, with a persistent job
queue and history, in a GTK window showing a web page.")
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
