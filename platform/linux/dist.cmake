# The Linux launcher as a Linux program: install rules (the two programs, the menu
# entry, the icon theme, AppStream metadata), the .deb made by CPack, and its test.
#
#   cmake --install build/linux --prefix ~/.local        # or /usr/local, as root
#   cmake --build build/linux --target package           # -> build/linux/*.deb

include(GNUInstallDirs)

set(WL_APP_ID de.wendlorf.launcher)
set(WL_LAUNCHER_VERSION ${WENDLORF_LAUNCHER_VERSION})
set(WL_LAUNCHER_DATE 2026-12-31)

# ---- The packaged programs get Debian's hardening (dpkg-buildflags with
# hardening=+all): the programs and every library of ours they are built from. ----
include(CheckCXXCompilerFlag)
set(WL_HARDENING_COMPILE -fPIE -fstack-protector-strong -Wformat -Werror=format-security)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "WL_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    list(APPEND WL_HARDENING_COMPILE ${flag})
  endif()
endforeach()
# _FORTIFY_SOURCE works only with optimisation (at -O0 glibc warns, and -Werror stops
# the build), and under a sanitizer the fortified calls would go round its checks.
string(FIND "${CMAKE_CXX_FLAGS}" "-fsanitize" WL_SANITIZED)
if(WL_SANITIZED EQUAL -1)
  # -U first: a compiler that defines it itself would warn about the redefinition.
  list(APPEND WL_HARDENING_COMPILE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=2>)
endif()
set(WL_PACKAGED_PROGRAMS wendlorf-launcher)
set(WL_PACKAGED_LIBRARIES wendlorf_core wendlorf_platform)
if(TARGET wendlorf-publish)
  list(APPEND WL_PACKAGED_PROGRAMS wendlorf-publish)
  list(APPEND WL_PACKAGED_LIBRARIES wendlorf_publish)
endif()
foreach(target ${WL_PACKAGED_PROGRAMS} ${WL_PACKAGED_LIBRARIES})
  target_compile_options(${target} PRIVATE ${WL_HARDENING_COMPILE})
endforeach()
foreach(program ${WL_PACKAGED_PROGRAMS})
  # Full RELRO: every symbol bound at start, then the tables made read-only.
  target_link_options(${program} PRIVATE -pie LINKER:-z,relro LINKER:-z,now)
endforeach()

# In the .deb the launcher goes to /usr/games, Debian's place for what starts a game
# (on the players' PATH there); a plain install, as into ~/.local, keeps it in bin/.
install(TARGETS wendlorf-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT launcher)
install(TARGETS wendlorf-launcher RUNTIME DESTINATION games COMPONENT deb EXCLUDE_FROM_ALL)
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

# The .deb's copyright and changelog files. The changelog is Debian's, its newest entry
# the version built here; gzip -9n leaves name and time out, so the file is reproducible.
set(WL_DEB_DOC ${CMAKE_INSTALL_DATADIR}/doc/wendlorf-launcher)
set(WL_CHANGELOG ${CMAKE_SOURCE_DIR}/resources/linux/changelog)
file(STRINGS ${WL_CHANGELOG} WL_CHANGELOG_TOP LIMIT_COUNT 1)
string(FIND "${WL_CHANGELOG_TOP}" "wendlorf-launcher (${WL_LAUNCHER_VERSION}) " WL_CHANGELOG_AT)
if(NOT WL_CHANGELOG_AT EQUAL 0)
  message(FATAL_ERROR "resources/linux/changelog: the newest entry is not version ${WL_LAUNCHER_VERSION}: ${WL_CHANGELOG_TOP}")
endif()
# Packed when configuring, like the metadata, so that a build of only some targets can
# still be packaged; a changed changelog configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WL_CHANGELOG})
find_program(WL_GZIP gzip REQUIRED)
set(WL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/deb-doc/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb-doc)
execute_process(COMMAND ${WL_GZIP} -9n -c ${WL_CHANGELOG} OUTPUT_FILE ${WL_CHANGELOG_GZ}
  RESULT_VARIABLE WL_GZIP_RESULT)
if(NOT WL_GZIP_RESULT EQUAL 0)
  message(FATAL_ERROR "gzip of ${WL_CHANGELOG} failed: ${WL_GZIP_RESULT}")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/copyright ${WL_CHANGELOG_GZ}
  DESTINATION ${WL_DEB_DOC} COMPONENT deb EXCLUDE_FROM_ALL)

# ---- The .deb: dependencies from dpkg-shlibdeps, never a list kept by hand. ----
# One package of everything installed but the launcher in bin/, with the .deb's own files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendlorf-launcher)
set(CPACK_PACKAGE_VERSION ${WL_LAUNCHER_VERSION})
set(CPACK_PACKAGE_CONTACT "Wendlorf-Simulator <launcher@wendlorf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for the city-bus game Wendlorf-Simulator")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is what follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Checks the update server for the newest version of the game, installs or\n\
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
