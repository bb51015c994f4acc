# What an installation holds beside the program, and the Debian package that `cmake --build BUILD
# --target package` makes of it (CPack). The man page and the package's change log are installed
# compressed (gzip -9n: no name and no time inside, so that two builds give the same bytes), the
# copyright file in the machine-readable form, and the package's description comes from
# packaging/description.

find_program(GZIP_PROGRAM gzip REQUIRED)

# The version that VERSION gives is the one that the man page's footer, the change log and the
# package show; a release that changes one of them and not the others fails here.
file(STRINGS docs/korvelin.1 man_title REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT man_title MATCHES "\"korvelin ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/korvelin.1's .TH line (${man_title}) does not name korvelin ${PROJECT_VERSION}, "
                      "the version in VERSION.")
endif()
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^korvelin \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog's newest entry (${changelog_head}) is not for korvelin "
                      "${PROJECT_VERSION}, the version in VERSION; add an entry for it.")
endif()
set(package_revision ${CMAKE_MATCH_1})
# The package's maintainer is the one who signed the newest change.
file(STRINGS packaging/changelog changelog_signature REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_signature MATCHES "^ -- (.+ <[^>]+>)  ")
  message(FATAL_ERROR "packaging/changelog's newest entry has no signature line: ${changelog_signature}")
endif()
set(package_maintainer ${CMAKE_MATCH_1})

file(STRINGS docs/korvelin-each.1 each_man_title REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT each_man_title MATCHES "\"korvelin ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/korvelin-each.1's .TH line (${each_man_title}) does not name korvelin ${PROJECT_VERSION}, "
                      "the version in VERSION.")
endif()

set(compressed_man_page ${CMAKE_BINARY_DIR}/korvelin.1.gz)
set(compressed_each_man_page ${CMAKE_BINARY_DIR}/korvelin-each.1.gz)
set(compressed_changelog ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${compressed_man_page}
                   COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/docs/korvelin.1 > ${compressed_man_page}
                   DEPENDS docs/korvelin.1 VERBATIM)
add_custom_command(OUTPUT ${compressed_each_man_page}
                   COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/docs/korvelin-each.1 > ${compressed_each_man_page}
                   DEPENDS docs/korvelin-each.1 VERBATIM)
add_custom_command(OUTPUT ${compressed_changelog}
                   COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${compressed_changelog}
                   DEPENDS packaging/changelog VERBATIM)
add_custom_target(korvelin_documents ALL DEPENDS ${compressed_man_page} ${compressed_each_man_page} ${compressed_changelog})

install(FILES ${compressed_man_page} ${compressed_each_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${compressed_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian is told is deliberate, each with its reason; the static link is measured in
# docs/design.md.
file(READ packaging/lintian-overrides lintian_overrides)
if(program_link STREQUAL "static" OR program_link STREQUAL "static-pie")
  file(READ packaging/lintian-overrides-static static_overrides)
  string(APPEND lintian_overrides "${static_overrides}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/lintian-overrides CONTENT "${lintian_overrides}" @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME korvelin)

file(STRINGS packaging/description package_description)
list(POP_FRONT package_description package_summary)
list(JOIN package_description "\n" package_details)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${package_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${package_revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${package_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${package_summary}\n${package_details}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(NOT (program_link STREQUAL "static" OR program_link STREQUAL "static-pie"))
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
