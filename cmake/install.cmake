# install/: what its tests need of the demo game (cmake/tools.cmake) and the publisher,
# the tests that run the built launcher against a loopback server, and the
# silent-install benchmark.

# The game-start test starts the demo game as the game.
if(TARGET game_start_test)
  add_dependencies(game_start_test wendlorf-demo-game)
  target_compile_definitions(game_start_test PRIVATE
    WL_DEMO_GAME="${WL_HOST_PATH_PREFIX}$<TARGET_FILE:wendlorf-demo-game>")
endif()

# The rest runs the programs built here.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# The shortcut test starts the demo game through its desktop entry.
if(TARGET shortcuts_test AND "XDG" IN_LIST WL_PLATFORM_FACILITIES)
  add_dependencies(shortcuts_test wendlorf-demo-game)
  target_compile_definitions(shortcuts_test PRIVATE WL_DEMO_GAME="$<TARGET_FILE:wendlorf-demo-game>")
endif()

# The install job's unit tests build real packages and releases with the publisher's
# library and serves them from the loopback test server.
foreach(t install_job_test patch_update_test)
  if(TARGET ${t} AND TARGET wendlorf_publish)
    target_link_libraries(${t} PRIVATE wendlorf_publish)
    target_compile_definitions(${t} PRIVATE WL_HAVE_PACKER=1)
  endif()
endforeach()

if(WENDLORF_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Write errors that show only at fsync or close, and a launcher held before its move:
  # preloaded into the launcher by the end-to-end tests.
  add_library(wl_sync_faults MODULE tests/support/sync_faults.c)
  target_link_libraries(wl_sync_faults PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(wl_sync_faults PRIVATE ${WL_WARNINGS})
  if(TARGET wendlorf-publish)
    add_test(NAME install_e2e
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/install_test.py)
    set_tests_properties(install_e2e PROPERTIES
      ENVIRONMENT "WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_DEMO_GAME=$<TARGET_FILE:wendlorf-demo-game>;WL_SYNC_FAULTS_LIB=$<TARGET_FILE:wl_sync_faults>"
      TIMEOUT 600)
  endif()

  # The launcher replacing itself by a newer one: a launcher of this build one version
  # up, made of the same objects (only its version's source and the link are its own),
  # offered by signed releases from the loopback server.
  if(TARGET wendlorf-publish)
    wl_newer_launcher_version("${WENDLORF_LAUNCHER_VERSION}" WL_NEWER_LAUNCHER_VERSION)
    wl_add_launcher(wendlorf-launcher-newer "${WL_NEWER_LAUNCHER_VERSION}")
    add_test(NAME self_update_e2e
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/self_update_test.py)
    set_tests_properties(self_update_e2e PROPERTIES
      ENVIRONMENT "WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_NEWER_LAUNCHER=$<TARGET_FILE:wendlorf-launcher-newer>;WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_DEMO_GAME=$<TARGET_FILE:wendlorf-demo-game>;WL_SYNC_FAULTS_LIB=$<TARGET_FILE:wl_sync_faults>;WL_WINDOWS_LAUNCHER=${WENDLORF_WINDOWS_LAUNCHER}"
      TIMEOUT 600)
  endif()

  # Patches: the publisher's --delta-from and verify --base, the launcher's update through one.
  if(TARGET wendlorf-publish)
    add_test(NAME patch_e2e
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/delta_test.py)
    set_tests_properties(patch_e2e PROPERTIES
      ENVIRONMENT "WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>"
      TIMEOUT 600)
  endif()

  # The Windows demo game from the Windows build, installed and started under Wine by
  # the Linux launcher. scripts/test.sh names it in WL_WIN_DEMO_GAME and so requires it;
  # by hand the test takes this path and skips when nothing is there.
  set(WENDLORF_WIN_DEMO_GAME "${CMAKE_SOURCE_DIR}/build/win/wendlorf-demo-game.exe" CACHE FILEPATH
    "Windows build of the demo game for the Wine tests of the Linux launcher")
  if(TARGET wendlorf-publish AND "WINE_GAMES" IN_LIST WL_PLATFORM_FACILITIES)
    add_test(NAME install_wine_game_e2e
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/wine_game_test.py)
    set_tests_properties(install_wine_game_e2e PROPERTIES
      ENVIRONMENT "WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_DEMO_GAME=$<TARGET_FILE:wendlorf-demo-game>;WL_WIN_DEMO_GAME_DEFAULT=${WENDLORF_WIN_DEMO_GAME}"
      TIMEOUT 600)
  endif()
endif()

# Silent install of a large game from the loopback server against the floor of the same
# work done by standard tools and wimlib directly: `cmake --build DIR --target install_bench`.
if(TARGET wendlorf-publish AND WENDLORF_BENCH)
  add_executable(unpack_floor bench/unpack_floor.cpp)
  target_include_directories(unpack_floor PRIVATE ${WL_WIMLIB_INCLUDE})
  target_link_libraries(unpack_floor PRIVATE wendlorf_core wendlorf_platform ${WL_WIMLIB})
  target_compile_options(unpack_floor PRIVATE ${WL_WARNINGS})
  add_custom_target(install_bench
    COMMAND ${CMAKE_COMMAND} -E env
            WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>
            WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>
            WL_DEMO_GAME=$<TARGET_FILE:wendlorf-demo-game>
            WL_UNPACK_FLOOR=$<TARGET_FILE:unpack_floor>
            python3 ${CMAKE_SOURCE_DIR}/bench/install_bench.py
    DEPENDS wendlorf-launcher wendlorf-publish wendlorf-demo-game unpack_floor
    USES_TERMINAL
    VERBATIM)
endif()
