# SPDX-License-Identifier: GPL-2.0-or-later
# Debian package of the whole toolbox, made with `cpack -G DEB` in the build,
# in a shape lintian accepts: stripped binaries with their debug information
# in a separate -dbgsym package, gzipped man pages (toolbox_man), and the
# copyright, changelog, description and lintian override from packaging/.
set(TOOLBOX_PACKAGE_NAME "plinvo-toolbox")
set(TOOLBOX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The changelog names the version it describes; a release that bumps the
# project version without a changelog entry would ship a package whose
# changelog contradicts it.
file(STRINGS ${TOOLBOX_PACKAGING_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${TOOLBOX_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry for "
    "${TOOLBOX_PACKAGE_NAME} ${PROJECT_VERSION}: ${changelog_head}")
endif()

set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOOLBOX_PACKAGE_NAME})
install(FILES ${TOOLBOX_PACKAGING_DIR}/copyright DESTINATION ${docdir})
toolbox_install_gzipped(${TOOLBOX_PACKAGING_DIR}/changelog ${docdir})

set(CPACK_PACKAGE_NAME ${TOOLBOX_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Plinvo")
set(CPACK_PACKAGE_CONTACT "Plinvo maintainers <bugs@plinvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "small system tools: fingerprints, tap helper, ext2 reports, logging, lzma")
file(READ ${TOOLBOX_PACKAGING_DIR}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# CPack strips the installed binaries and moves their debug information into
# plinvo-toolbox-dbgsym (a .ddeb beside the .deb), found by build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# stage.cmake drops the binaries' .comment sections and adds the lintian
# override; dbgsym.cmake mends the debug-symbol package.
set(CPACK_PRE_BUILD_SCRIPTS ${TOOLBOX_PACKAGING_DIR}/stage.cmake)
set(CPACK_TOOLBOX_LINTIAN_OVERRIDES ${TOOLBOX_PACKAGING_DIR}/lintian-overrides)
set(CPACK_POST_BUILD_SCRIPTS ${TOOLBOX_PACKAGING_DIR}/dbgsym.cmake)
include(CPack)
