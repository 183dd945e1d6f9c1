# The Windows build's tests under Wine: the stand-in cabinet.dll beside the test
# programs, the Windows demo game, a launcher that carries a stored game package, and
# the end-to-end tests of the Windows program, its window and --shot. None of it is
# built without the tests, and nothing here is installed: the launcher itself never
# carries the stand-in.

if(NOT WENDLORF_TESTS)
  return()
endif()

# Wine 8 has no Compression API. The stand-in has no LZMS decoder: the launcher copies
# stored blocks itself, and the stand-in refuses every LZMS block it is handed (raw mode);
# in buffer mode it decodes stored blocks with the launcher's reader. Wine takes it
# instead of its own cabinet.dll when it lies beside the program and WINEDLLOVERRIDES has
# cabinet=n, so the test programs live in a folder of their own with it, away from the
# launcher.
set(WL_WIN_TESTS_DIR ${CMAKE_BINARY_DIR}/tests)
add_library(wendlorf-test-cabinet SHARED
  tests/wine/cabinet.cpp tests/wine/cabinet.def install/buffer_container.cpp)
set_target_properties(wendlorf-test-cabinet PROPERTIES
  OUTPUT_NAME cabinet PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${WL_WIN_TESTS_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-in-lib)
target_include_directories(wendlorf-test-cabinet PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(wendlorf-test-cabinet PRIVATE ${WL_WARNINGS})
target_link_options(wendlorf-test-cabinet PRIVATE -static)

# The stand-in's own contract, called as the launcher calls the real API.
add_executable(cabinet_stand_in_test tests/wine/cabinet_stand_in_test.cpp)
target_include_directories(cabinet_stand_in_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(cabinet_stand_in_test PRIVATE cabinet GTest::gtest GTest::gtest_main ${WL_STATIC_LINK})
target_compile_options(cabinet_stand_in_test PRIVATE ${WL_WARNINGS})
wl_test_facilities(cabinet_stand_in_test)
add_test(NAME cabinet_stand_in_test COMMAND cabinet_stand_in_test)

set(WL_WIN_TEST_PROGRAMS cabinet_stand_in_test)
foreach(test_source ${WL_UNIT_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  list(APPEND WL_WIN_TEST_PROGRAMS ${test_name})
endforeach()
foreach(t ${WL_WIN_TEST_PROGRAMS})
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WL_WIN_TESTS_DIR})
  add_dependencies(${t} wendlorf-test-cabinet)
endforeach()

# Stored packages come from the Linux build's publisher tool (`pack --store`),
# WENDLORF_HOST_PUBLISH (cmake/update_slots.cmake).

# A launcher that carries the demo game as RCDATA 10, stored, built as
# WENDLORF_EMBED_PACKAGE builds one.
if(EXISTS "${WENDLORF_HOST_PUBLISH}" AND EXISTS ${CMAKE_SOURCE_DIR}/resources/launcher.rc.in)
  set(WL_EMBED_TEST_PKG ${CMAKE_BINARY_DIR}/wine-e2e-data/demo-game-18.pkg)
  add_custom_command(OUTPUT ${WL_EMBED_TEST_PKG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine-e2e-data
    COMMAND ${WENDLORF_HOST_PUBLISH} pack --store --force $<TARGET_FILE:wendlorf-demo-game> ${WL_EMBED_TEST_PKG}
    DEPENDS wendlorf-demo-game ${WENDLORF_HOST_PUBLISH}
    COMMENT "Packing the demo game, stored, for the launcher with an embedded package"
    VERBATIM)
  set(WL_RC_PACKAGE_LINE "10 RCDATA \"${WL_EMBED_TEST_PKG}\"")
  configure_file(resources/launcher.rc.in ${CMAKE_BINARY_DIR}/launcher-embedded-test.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/launcher-embedded-test.rc PROPERTIES
    OBJECT_DEPENDS ${WL_EMBED_TEST_PKG})
  add_executable(wendlorf-launcher-embedded-test
    ${WL_ENTRY_SOURCE} ${CMAKE_BINARY_DIR}/launcher-embedded-test.rc)
  target_link_libraries(wendlorf-launcher-embedded-test PRIVATE wendlorf_core wendlorf_platform ${WL_STATIC_LINK})
  target_compile_options(wendlorf-launcher-embedded-test PRIVATE ${WL_WARNINGS})
  target_link_options(wendlorf-launcher-embedded-test PRIVATE ${WL_PROGRAM_LINK_OPTIONS})
  set_target_properties(wendlorf-launcher-embedded-test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WL_WIN_TESTS_DIR})
  set(WL_EMBEDDED_LAUNCHER $<TARGET_FILE:wendlorf-launcher-embedded-test>)
  # show reads the package of a Windows launcher from its resources.
  if(TEST build_slots_e2e)
    set_property(TEST build_slots_e2e APPEND PROPERTY ENVIRONMENT
      "WL_EMBEDDED_LAUNCHER=${WL_EMBEDDED_LAUNCHER}" "WL_EMBEDDED_PACKAGE=${WL_EMBED_TEST_PKG}")
  endif()
else()
  message(STATUS "No ${WENDLORF_HOST_PUBLISH}: build the Linux program first for the Windows end-to-end tests")
  set(WL_EMBEDDED_LAUNCHER "")
endif()

# A launcher of this build one version up, made of the same objects (its version's
# source, its resources and the link are its own): the one the launcher replaces itself by.
wl_newer_launcher_version("${WENDLORF_LAUNCHER_VERSION}" WL_NEWER_LAUNCHER_VERSION)
wl_add_launcher(wendlorf-launcher-newer "${WL_NEWER_LAUNCHER_VERSION}")
set_target_properties(wendlorf-launcher-newer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WL_WIN_TESTS_DIR})

if(WL_WINE)
  find_program(WL_PYTHON3 python3 REQUIRED)
  # One test per group, each in a Wine prefix of its own made afresh.
  foreach(group silent window self)
    add_test(NAME wine_${group}_e2e
      COMMAND ${WL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/wine_install_test.py ${group})
    set_tests_properties(wine_${group}_e2e PROPERTIES
      ENVIRONMENT "WL_LAUNCHER_EXE=$<TARGET_FILE:wendlorf-launcher>;WL_NEWER_LAUNCHER_EXE=$<TARGET_FILE:wendlorf-launcher-newer>;WL_EMBEDDED_LAUNCHER_EXE=${WL_EMBEDDED_LAUNCHER};WL_CABINET_STAND_IN=$<TARGET_FILE:wendlorf-test-cabinet>;WL_DEMO_GAME_EXE=$<TARGET_FILE:wendlorf-demo-game>;WL_PUBLISH=${WENDLORF_HOST_PUBLISH};WL_WINE=${WL_WINE};WL_WINE_E2E_DIR=${CMAKE_BINARY_DIR}/wine-e2e-${group}"
      TIMEOUT 900)
  endforeach()
  set_tests_properties(wine_window_e2e wine_self_e2e PROPERTIES PROCESSORS 2)

  # The Windows window under Wine on a private Xvfb, with a Wine prefix of its own.
  add_test(NAME window_wine
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/e2e/window_wine_test.py)
  set_tests_properties(window_wine PROPERTIES
    ENVIRONMENT "WL_LAUNCHER_EXE=$<TARGET_FILE:wendlorf-launcher>;WL_WINE=${WL_WINE};WL_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-window-prefix"
    TIMEOUT 600)

  # A fresh Wine prefix has no Arial, the family every missing font falls back to;
  # Wine's font replacement lets the metric-compatible Liberation Sans answer to that name.
  add_test(NAME render_wine_fonts
    COMMAND ${WL_WINE} reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v Arial /d "Liberation Sans" /f)
  set_tests_properties(render_wine_fonts PROPERTIES FIXTURES_SETUP wl_wine_fonts ENVIRONMENT "WINEDEBUG=-all")
  foreach(t render_toolkit_test render_main_screen_test render_update_log_test render_frame_test)
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED wl_wine_fonts)
    endif()
  endforeach()

  # --shot under Wine: GDI+ writes the same presets, sizes, colours and exit codes.
  add_test(NAME render_shot_wine
    COMMAND ${WL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/test_shot.py
            --program $<TARGET_FILE:wendlorf-launcher> --wine ${WL_WINE})
  set_tests_properties(render_shot_wine PROPERTIES FIXTURES_REQUIRED wl_wine_fonts)

  # The test programs take the stand-in beside them; a launcher copy a test starts
  # elsewhere falls back to Wine's own. Wine's menu builder stays off: it would open each
  # shortcut's target right after the shortcut is saved (so a test's next delete of the
  # game file only marks it for deletion) and write menu entries into the real home.
  # The ";" between the two is escaped: the property is a list, and a bare ";" would end
  # the value after "cabinet=n,b".
  foreach(t ${WL_WIN_TEST_PROGRAMS})
    if(TEST ${t})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "WINEDLLOVERRIDES=cabinet=n,b\\;winemenubuilder.exe=d")
    endif()
  endforeach()
endif()

# The unit tests of what a running game blocks start the Windows demo game as the game
# (the file test: as the launcher's own program replaced while it runs).
foreach(t install_job_test uninstall_job_test install_files_test)
  if(TARGET ${t})
    add_dependencies(${t} wendlorf-demo-game)
    target_compile_definitions(${t} PRIVATE WL_DEMO_GAME="Z:$<TARGET_FILE:wendlorf-demo-game>")
  endif()
endforeach()

# The install job's tests serve their stored releases from ctest's loopback server.
foreach(t install_job_test patch_update_test)
  if(DEFINED WL_HTTP_FIXTURE AND TEST ${t})
    set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED wl_http_server)
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
      "WL_TEST_HTTP_PORT_FILE=Z:${WL_HTTP_FIXTURE}/ports" "WL_TEST_HTTP_ROOT=Z:${WL_HTTP_FIXTURE}/root")
  endif()
endforeach()
