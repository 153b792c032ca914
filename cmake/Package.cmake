# Debian package of the whole toolbox, made with `cpack -G DEB` in the build.
set(CPACK_PACKAGE_NAME "plinvo-toolbox")
set(CPACK_PACKAGE_VENDOR "Plinvo")
set(CPACK_PACKAGE_CONTACT "Plinvo maintainers <bugs@plinvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "small system tools: fingerprints, tap helper, ext2 reports, logging, lzma")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
include(CPack)
