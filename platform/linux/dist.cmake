# The Linux launcher as a Linux program: install rules (the two programs, the menu
# entry, the icon theme, AppStream metadata), the .deb made by CPack, and its test.
#
#   cmake --install build/linux --prefix ~/.local        # or /usr/local, as root
#   cmake --build build/linux --target package           # -> build/linux/*.deb

include(GNUInstallDirs)

set(WL_APP_ID de.wendlorf.launcher)
set(WL_LAUNCHER_VERSION ${PROJECT_VERSION})
set(WL_LAUNCHER_DATE 2026-12-31)

install(TARGETS wendlorf-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET wendlorf-publish)
  install(TARGETS wendlorf-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/${WL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_SOURCE_DIR}/resources/linux/${WL_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${WL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${WL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The menu icon, drawn at build time from the same bus glyph as the window icon.
set(WL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(WL_ICON_THEME ${CMAKE_BINARY_DIR}/icons/hicolor)
set(WL_ICON_FILES "")
foreach(size ${WL_ICON_SIZES})
  list(APPEND WL_ICON_FILES ${WL_ICON_THEME}/${size}x${size}/apps/${WL_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${WL_ICON_FILES}
  COMMAND wendlorf-make-icon --hicolor ${WL_ICON_THEME} ${WL_APP_ID}
  DEPENDS wendlorf-make-icon
  COMMENT "Drawing the menu icon"
  VERBATIM)
add_custom_target(wendlorf-menu-icon ALL DEPENDS ${WL_ICON_FILES})
foreach(size ${WL_ICON_SIZES})
  install(FILES ${WL_ICON_THEME}/${size}x${size}/apps/${WL_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# ---- The .deb: dependencies from dpkg-shlibdeps, never a list kept by hand. ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendlorf-launcher)
set(CPACK_PACKAGE_VERSION ${WL_LAUNCHER_VERSION})
set(CPACK_PACKAGE_CONTACT "Wendlorf-Simulator <launcher@wendlorf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for the city-bus game Wendlorf-Simulator")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Launcher for the city-bus game Wendlorf-Simulator\n\
Checks the update server for the newest version of the game, installs or\n\
updates it (every part and the unpacked game checked with SHA-256), starts\n\
it and uninstalls it. Windows game files are started with Wine. Also holds\n\
the publisher tool wendlorf-publish.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library the programs link: Wine is what starts a Windows game file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wine)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A launcher that carries the game package behind its end would lose it to strip.
if(NOT WENDLORF_EMBED_PACKAGE)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)

# ---- Test: install rules, the package built, installed into a scratch root with dpkg,
# the installed launcher run, the package removed. ----
if(WENDLORF_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dist_package_e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/package_test.py)
  set_tests_properties(dist_package_e2e PROPERTIES
    ENVIRONMENT "WL_BUILD_DIR=${CMAKE_BINARY_DIR};WL_APP_ID=${WL_APP_ID};WL_LAUNCHER_VERSION=${WL_LAUNCHER_VERSION}"
    TIMEOUT 600)
endif()
