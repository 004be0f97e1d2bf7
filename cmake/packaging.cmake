# Installation on Linux (cmake --install) and the Debian package made from it
# with CPack (scripts/package.sh). Everything carries the project's version.
include(GNUInstallDirs)

install(TARGETS valdrake-uploader RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The applications menu's entry: the same id as the autostart entry.
install(FILES ${CMAKE_SOURCE_DIR}/resources/valdrake-uploader.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Tells the program that its file belongs to the package manager (see
# kInstalledMark in update/selfupdate.h).
install(FILES ${CMAKE_SOURCE_DIR}/resources/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/valdrake-uploader)

# The icon theme's sizes, made from the one icon picture.
find_program(VD_MAGICK convert REQUIRED)
set(vd_icons "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/valdrake-uploader.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${VD_MAGICK} ${CMAKE_SOURCE_DIR}/resources/icon.png -resize ${size}x${size} -depth 8 -strip ${png}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon.png VERBATIM)
  list(APPEND vd_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vd_icon_sizes ALL DEPENDS ${vd_icons})

# AppStream: the release list names this version, dated by the commit it is
# built from (or SOURCE_DATE_EPOCH), so the same tree gives the same file.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP VD_RELEASE_DATE "%Y-%m-%d" UTC)
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%cs
                  OUTPUT_VARIABLE VD_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT VD_RELEASE_DATE)
    string(TIMESTAMP VD_RELEASE_DATE "%Y-%m-%d" UTC)
  endif()
endif()
execute_process(COMMAND date -u -R -d "${VD_RELEASE_DATE}" OUTPUT_VARIABLE VD_RELEASE_DATE_RFC
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(vd_metainfo ${CMAKE_BINARY_DIR}/eu.valdrake.uploader.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/resources/valdrake-uploader.metainfo.xml.in ${vd_metainfo} @ONLY)
install(FILES ${vd_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# What Debian asks of every package besides the program: the copyright file
# and a changelog, compressed the way it expects (no name, no time stamp).
set(vd_doc ${CMAKE_INSTALL_DATADIR}/doc/valdrake-uploader)
install(FILES ${CMAKE_SOURCE_DIR}/resources/copyright DESTINATION ${vd_doc})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/valdrake-uploader.1.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/resources/valdrake-uploader.1 > ${CMAKE_BINARY_DIR}/valdrake-uploader.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/valdrake-uploader.1)
install(FILES ${CMAKE_BINARY_DIR}/valdrake-uploader.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(WRITE ${CMAKE_BINARY_DIR}/changelog
     "valdrake-uploader (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Valdrake <uploader@valdrake.eu>  ${VD_RELEASE_DATE_RFC}\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
add_custom_target(vd_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/valdrake-uploader.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${vd_doc})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME valdrake-uploader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Valdrake")
set(CPACK_PACKAGE_CONTACT "Valdrake <uploader@valdrake.eu>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Uploads combat logs for the Valdrake addon")
set(CPACK_PACKAGE_DESCRIPTION "A companion for the Valdrake game addon: it finds the game folder,
lists the combat logs, uploads the chosen ones with the addon's saved
data to the Valdrake stats server, and keeps the addon up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray needs a StatusNotifier host only where the desktop has one; the
# keyring keeps the upload key.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://stats.valdrake.eu")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
