# What an installed Tomarel carries beside its programs (manual pages, completion, icons, metainfo,
# licence, changelog) and the Debian package made of it all: `cpack -G DEB` in the build folder.
# Included after src/app, whose build options (TOMAREL_WEB_URL, TOMAREL_MAIL_ADDRESS) it reads.

set(TOMAREL_BUGTRACKER_URL "https://example.org/tomarel/issues" CACHE STRING
    "Where users report bugs, shown by software centres")
set(TOMAREL_SCREENSHOT_URL_BASE "https://example.org/tomarel/screenshots" CACHE STRING
    "URL of the folder that serves the README's screenshot.png, shown by software centres")
if(NOT DEFINED TOMAREL_WEB_URL)
  set(TOMAREL_WEB_URL "https://example.org/tomarel/")
endif()
if(NOT DEFINED TOMAREL_MAIL_ADDRESS)
  set(TOMAREL_MAIL_ADDRESS "tomarel@example.org")
endif()
string(REGEX REPLACE "/+$" "" TOMAREL_SCREENSHOT_URL_BASE_TRIMMED "${TOMAREL_SCREENSHOT_URL_BASE}")

set(tomarel_generated ${PROJECT_BINARY_DIR}/packaging)
set(tomarel_docdir ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog are installed compressed with gzip -9n: no name, no time stamp,
# so the same sources give the same package bytes.
set(tomarel_gzipped)
foreach(source docs/man/tomarel.1 docs/man/tomarel-cli.1 cmake/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(copy ${tomarel_generated}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND tomarel_gzipped ${copy}.gz)
endforeach()
add_custom_target(tomarel_gzipped ALL DEPENDS ${tomarel_gzipped})
install(FILES ${tomarel_generated}/tomarel.1.gz ${tomarel_generated}/tomarel-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tomarel_generated}/changelog.gz DESTINATION ${tomarel_docdir})

# The licence in Debian's machine-readable copyright format: the text after the copyright line,
# each line indented by one space and an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " TOMAREL_LICENSE_BODY " ${license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${tomarel_generated}/copyright @ONLY)
install(FILES ${tomarel_generated}/copyright DESTINATION ${tomarel_docdir})

install(FILES ${PROJECT_SOURCE_DIR}/completions/tomarel-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tomarel-cli)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_tomarel-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tomarel-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

if(TOMAREL_BUILD_APP)
  # The PNG icons were rendered from the SVG once, with rsvg-convert (librsvg2-bin):
  #   rsvg-convert -w N -h N resources/io.github.tomarel.Tomarel.svg -o resources/icons/hicolor/NxN/apps/...
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  # Installed after src/app's copy of the template, which it replaces.
  configure_file(${PROJECT_SOURCE_DIR}/resources/io.github.tomarel.Tomarel.metainfo.xml
                 ${tomarel_generated}/io.github.tomarel.Tomarel.metainfo.xml @ONLY)
  install(FILES ${tomarel_generated}/io.github.tomarel.Tomarel.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tomarel)
set(CPACK_PACKAGE_VENDOR "The Tomarel developers")
set(CPACK_PACKAGE_CONTACT "The Tomarel developers <${TOMAREL_MAIL_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monochrome tinting of pictures, sepia by default")
# Debian's control file wants its lines short; CPack keeps these line breaks.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tomarel keeps the brightness of every pixel of a picture and gives it one\n"
  "chosen tint, sepia by default. The window picks the tint on a colour plane,\n"
  "shows a preview and saves the toned copy beside the original with \"$\" in\n"
  "front of its name; tomarel-cli does the same for many pictures at once, in\n"
  "scripts and pipes, with the same results.")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# tomarel_VERSION_ARCH.deb: a native package, no Debian revision.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOMAREL_WEB_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt only recommends its platform plugins, without which the window cannot open; its translations
# give the standard buttons their Japanese and English texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
# The picture libraries are opened when the first picture of theirs comes, so dpkg-shlibdeps does not
# see them.
if(TOMAREL_WITH_CODECS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libtiff6, libspng0, libjpeg62-turbo, libwebp7, libwebpmux3, libwebpdemux2")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
