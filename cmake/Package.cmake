# `make deb`: a Debian package of the install rules (cmake/Install.cmake) with CPack.
# Library dependencies come from dpkg-shlibdeps; the programs and data the program runs or
# loads at run time (the ffmpeg child, GStreamer's decoders for the page's media, the CJK
# font) are named here. Binaries are stripped; their debug symbols go into a -dbgsym package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Nolu kits developers <nolu@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop media toolkit: convert, compress, denoise and watermark media")
set(CPACK_PACKAGE_DESCRIPTION "Nolu kits converts, compresses, denoises and watermarks video, audio and
images, makes GIF and APNG animations and edits tags, with a persistent job queue
and history, in a GTK window showing a web page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The debug-info step strips the binaries itself after copying their symbols out; stripping
# before it would leave it nothing to copy.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "ffmpeg, gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, fonts-noto-cjk")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
