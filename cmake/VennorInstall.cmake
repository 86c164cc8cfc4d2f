# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where (GNUInstallDirs), and the Debian packages CPack makes of it.
# Two components: `client` (the window, vennor-cli, the desktop files, the manuals) and
# `standins` (feed-server and quote-server, for trying the client without real servers).

set(res ${PROJECT_SOURCE_DIR}/src/res)
set(gen ${PROJECT_BINARY_DIR}/install)

# The menu starts the window through this launcher, in the user's data folder. The launcher
# finds the program relative to itself; the desktop entry names the launcher by its full path,
# so it is written at install time, when the prefix is known (CPack installs under /usr).
file(RELATIVE_PATH VENNOR_LAUNCHER_TO_BIN /${CMAKE_INSTALL_LIBEXECDIR}/vennor /${CMAKE_INSTALL_BINDIR})
configure_file(${res}/vennor-desktop.in ${gen}/vennor-desktop @ONLY)
install(PROGRAMS ${gen}/vennor-desktop DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vennor COMPONENT client)

install(CODE "
  set(VENNOR_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/vennor/vennor-desktop\")
  set(VENNOR_APP_ID \"${VENNOR_APP_ID}\")
  configure_file(\"${res}/vennor.desktop.in\" \"${gen}/${VENNOR_APP_ID}.desktop\" @ONLY)
" COMPONENT client)
install(FILES ${gen}/${VENNOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)

configure_file(${res}/vennor.metainfo.xml.in ${gen}/${VENNOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${gen}/${VENNOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)

# The icon's name is the app id, as the desktop entry's Icon and the notifications name it.
foreach(size 16 32 48 256)
  install(FILES ${res}/icon-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VENNOR_APP_ID}.png COMPONENT client)
endforeach()
install(FILES ${res}/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VENNOR_APP_ID}.svg COMPONENT client)

install(FILES ${PROJECT_SOURCE_DIR}/config/vennor.ini.example ${PROJECT_SOURCE_DIR}/config/holidays.txt.example
        ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/README.zh.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/vennor.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vennor COMPONENT client)

# ---- Debian packages ------------------------------------------------------------------
# The first line of a description is the synopsis. Each package carries its copyright file and a gzipped changelog, as Debian policy asks.
set(VENNOR_DEB_CLIENT vennor)
set(VENNOR_DEB_STANDINS vennor-stand-ins)
set(CPACK_PACKAGE_CONTACT "The Vennor developers <maintainers@vennor.example>" CACHE STRING "Package maintainer")
execute_process(COMMAND date -R -u -d ${VENNOR_RELEASE_DATE} OUTPUT_VARIABLE VENNOR_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(pair client:${VENNOR_DEB_CLIENT} standins:${VENNOR_DEB_STANDINS})
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 component)
  list(GET parts 1 package)
  set(VENNOR_DEB_PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${gen}/${package}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${gen}/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${gen}/${package}/changelog.gz
    COMMAND gzip -9nc changelog > changelog.gz
    DEPENDS ${gen}/${package}/changelog WORKING_DIRECTORY ${gen}/${package} VERBATIM)
  add_custom_target(vennor_changelog_${component} ALL DEPENDS ${gen}/${package}/changelog.gz)
  install(FILES ${gen}/${package}/copyright ${gen}/${package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vennor)
set(CPACK_PACKAGE_VENDOR "The Vennor developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client standins)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VENNOR_HOMEPAGE})
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ${VENNOR_DEB_CLIENT})
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION x11)
# libcurl is loaded at run time (first fetch), so dpkg-shlibdeps does not see it; the
# version has every option the fetch sets (CURLOPT_QUICK_EXIT came with 7.87). Chinese
# glyphs: without them every text of the window is boxes.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0), fonts-wqy-microhei | fonts-noto-cjk")
# Qt's Chinese texts for the standard buttons and menus.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME ${VENNOR_DEB_STANDINS})
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_STANDINS_PACKAGE_SUGGESTS ${VENNOR_DEB_CLIENT})
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
"stock picks, notices and market overview
Vennor is a desktop window for traders on the Shanghai and Shenzhen stock
markets: five lists of stock picks pushed by a feed server over TCP, a notice
box fed by the same server, and a status bar of index quotes and market
breadth polled from web quote endpoints. vennor-cli prints the same data as
JSON lines in a terminal.")
set(CPACK_COMPONENT_STANDINS_DESCRIPTION
"stand-in servers for trying the Vennor client
feed-server pushes stock-pick lists and notices built from a synthetic
market; quote-server serves the web quote endpoints the client polls. Both
listen on loopback by default and can break their answers on purpose, for
tests and demonstrations without the real servers.")
include(CPack)
