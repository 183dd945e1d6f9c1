# tools/: the slot patcher and the demo game (both builds), then the publisher tool and
# its library, the embedded package of a native launcher, the tools that draw the
# resources, the tool's end-to-end tests, the unpacking benchmark and the fuzz targets,
# which run on the build machine only. A cross-built launcher takes
# WENDLORF_EMBED_PACKAGE in its resources (platform/<platform>/platform.cmake).

# Writes the update address and key slots of a built launcher; its test runs both builds.
add_library(wendlorf_slot_patch STATIC ${CMAKE_SOURCE_DIR}/tools/slot_patch.cpp)
target_include_directories(wendlorf_slot_patch PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(wendlorf_slot_patch PRIVATE ${WL_WARNINGS})

# A stand-in for the game: leaves a marker when started (tools/demo_game). Its Windows
# build is the Windows game that the Linux launcher's Wine tests install and start.
add_executable(wendlorf-demo-game tools/demo_game/demo_game.cpp)
target_compile_options(wendlorf-demo-game PRIVATE ${WL_WARNINGS})
target_link_libraries(wendlorf-demo-game PRIVATE ${WL_STATIC_LINK})
# The Windows build carries an icon, as a game does: the Linux launcher shows it in the
# game's menu entry.
if(WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(WL_DEMO_ICON ${CMAKE_BINARY_DIR}/demo_game.ico)
  add_custom_command(OUTPUT ${WL_DEMO_ICON}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/demo_game/make_demo_icon.py ${WL_DEMO_ICON}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo_game/make_demo_icon.py
    VERBATIM)
  file(WRITE ${CMAKE_BINARY_DIR}/demo_game.rc "1 ICON \"${WL_DEMO_ICON}\"\n")
  set_source_files_properties(${CMAKE_BINARY_DIR}/demo_game.rc PROPERTIES OBJECT_DEPENDS ${WL_DEMO_ICON})
  target_sources(wendlorf-demo-game PRIVATE ${CMAKE_BINARY_DIR}/demo_game.rc)
endif()

# The build option's test: a second link of the launcher, given fixed values for its
# slots the way WENDLORF_UPDATE_URL and WENDLORF_UPDATE_KEY reach wendlorf-launcher.
if(WENDLORF_TESTS AND (NOT CMAKE_CROSSCOMPILING OR EXISTS "${WENDLORF_HOST_PUBLISH}"))
  set(WL_SLOTS_TEST_URL "http://127.0.0.1:9/aus-dem-build")
  file(STRINGS ${CMAKE_SOURCE_DIR}/tests/fixtures/signed/key.hex WL_SLOTS_TEST_KEY LIMIT_COUNT 1)
  add_executable(wendlorf-launcher-slots-test ${WL_PROGRAM_SOURCES})
  target_link_libraries(wendlorf-launcher-slots-test PRIVATE wendlorf_core wendlorf_platform ${WL_STATIC_LINK})
  target_compile_options(wendlorf-launcher-slots-test PRIVATE ${WL_WARNINGS})
  target_link_options(wendlorf-launcher-slots-test PRIVATE ${WL_PROGRAM_LINK_OPTIONS})
  wl_write_update_slots(wendlorf-launcher-slots-test "${WL_SLOTS_TEST_URL}" "${WL_SLOTS_TEST_KEY}")
  if(CMAKE_CROSSCOMPILING)
    set(WL_SLOTS_TOOL "${WENDLORF_HOST_PUBLISH}")
  else()
    set(WL_SLOTS_TOOL $<TARGET_FILE:wendlorf-publish>)
  endif()
  find_program(WL_SLOTS_PYTHON3 python3 REQUIRED)
  add_test(NAME build_slots_e2e COMMAND ${WL_SLOTS_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/build_slots_test.py)
  set_tests_properties(build_slots_e2e PROPERTIES
    ENVIRONMENT "WL_PUBLISH=${WL_SLOTS_TOOL};WL_SLOTS_LAUNCHER=$<TARGET_FILE:wendlorf-launcher-slots-test>;WL_SLOTS_URL=${WL_SLOTS_TEST_URL};WL_SLOTS_KEY=${WL_SLOTS_TEST_KEY};WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_UPDATE_URL=${WENDLORF_UPDATE_URL};WL_UPDATE_KEY=${WENDLORF_UPDATE_KEY};WL_SOURCE_DIR=${CMAKE_SOURCE_DIR};WL_BUILD_DIR=${CMAKE_BINARY_DIR};WL_TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
    TIMEOUT 600
    # It runs cmake --build on this build folder: were anything out of date, the relink
    # would replace programs other tests are running.
    RUN_SERIAL TRUE)
endif()

if(CMAKE_CROSSCOMPILING)
  return()
endif()

find_package(PkgConfig REQUIRED)

# The tools that draw the resources (scripts/make-resources.sh runs them on purpose;
# their output is kept in resources/). The icon tool also draws the menu icon.
pkg_check_modules(WL_PICTURE_TOOLS IMPORTED_TARGET cairo gdk-pixbuf-2.0)
if(WL_PICTURE_TOOLS_FOUND)
  add_executable(wendlorf-make-background EXCLUDE_FROM_ALL tools/make_background.cpp)
  target_link_libraries(wendlorf-make-background PRIVATE PkgConfig::WL_PICTURE_TOOLS)
  target_compile_options(wendlorf-make-background PRIVATE ${WL_WARNINGS})
endif()
add_executable(wendlorf-make-icon EXCLUDE_FROM_ALL tools/make_icon.cpp)
target_link_libraries(wendlorf-make-icon PRIVATE wendlorf_core wendlorf_platform)
target_compile_options(wendlorf-make-icon PRIVATE ${WL_WARNINGS})

find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
# wimlib's LZMS compressor (its .pc file asks for fuse, which we do not use).
find_library(WL_WIMLIB NAMES wim REQUIRED)
find_path(WL_WIMLIB_INCLUDE wimlib.h REQUIRED)
# The suffix array of the old game file for patches (Debian's libdivsufsort-dev: the
# 32-bit and the 64-bit library).
pkg_check_modules(WL_DIVSUFSORT REQUIRED IMPORTED_TARGET libdivsufsort libdivsufsort64)

# Shared by the tool, the unit test, the benchmark and the fuzzers.
add_library(wendlorf_publish STATIC
  tools/publish/packer.cpp
  tools/publish/delta.cpp
  tools/publish/release.cpp
  tools/publish/embed.cpp
  tools/publish/file_io.cpp
  tools/publish/json.cpp
  tools/publish/progress.cpp
  tools/publish/server_folder.cpp
  tools/publish/signing.cpp
  tools/publish/verify.cpp
  tools/slot_patch.cpp)
target_include_directories(wendlorf_publish PUBLIC ${CMAKE_SOURCE_DIR} ${WL_WIMLIB_INCLUDE})
target_link_libraries(wendlorf_publish PUBLIC
  wendlorf_core wendlorf_platform ${WL_WIMLIB} OpenSSL::Crypto ZLIB::ZLIB PkgConfig::WL_DIVSUFSORT Threads::Threads)
target_compile_options(wendlorf_publish PRIVATE ${WL_WARNINGS})

add_executable(wendlorf-publish tools/publish/main.cpp)
target_link_libraries(wendlorf-publish PRIVATE wendlorf_publish)
target_compile_options(wendlorf-publish PRIVATE ${WL_WARNINGS})

foreach(t package_test unpack_threads_test patch_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE wendlorf_publish)
    target_compile_definitions(${t} PRIVATE WL_HAVE_PACKER=1)
  endif()
endforeach()

if(WENDLORF_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME publish_e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/publish_test.py)
  set_tests_properties(publish_e2e PROPERTIES ENVIRONMENT
    "WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>")

  # The update server's folder: upload while launchers install from it (stopped before
  # each of its renames by the preloaded tests/support/sync_faults.c, made in
  # cmake/install.cmake), prune, and the nginx configuration of docs/SERVER.md.
  add_test(NAME release_server_e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/release_server_test.py)
  set_tests_properties(release_server_e2e PROPERTIES
    ENVIRONMENT "WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_SYNC_FAULTS_LIB=$<TARGET_FILE:wl_sync_faults>"
    TIMEOUT 300)

  # Signed releases end to end; set-key also patches the Windows launcher where
  # scripts/build.sh has built one beside this build.
  set(WENDLORF_WINDOWS_LAUNCHER "${CMAKE_SOURCE_DIR}/build/win/wendlorf-launcher.exe" CACHE FILEPATH
      "A built Windows launcher for the set-key test (skipped where it does not exist)")
  add_test(NAME signed_release_e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/signed_release_test.py)
  set_tests_properties(signed_release_e2e PROPERTIES
    ENVIRONMENT "WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_WINDOWS_LAUNCHER=${WENDLORF_WINDOWS_LAUNCHER}"
    TIMEOUT 300)
endif()

# The Linux launcher carries a package appended behind its trailer; the package is
# added after every link, and a changed package file relinks the launcher.
if(WENDLORF_EMBED_PACKAGE)
  get_filename_component(WL_EMBED_PATH "${WENDLORF_EMBED_PACKAGE}" ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  if(NOT EXISTS "${WL_EMBED_PATH}")
    message(FATAL_ERROR "WENDLORF_EMBED_PACKAGE: no such file: ${WL_EMBED_PATH}")
  endif()
  add_dependencies(wendlorf-launcher wendlorf-publish)
  set_property(TARGET wendlorf-launcher APPEND PROPERTY LINK_DEPENDS "${WL_EMBED_PATH}")
  # embed never writes over its input: a new file beside the program, moved over it.
  add_custom_command(TARGET wendlorf-launcher POST_BUILD
    COMMAND $<TARGET_FILE:wendlorf-publish> embed --force $<TARGET_FILE:wendlorf-launcher> "${WL_EMBED_PATH}"
            $<TARGET_FILE:wendlorf-launcher>.embedded
    COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:wendlorf-launcher>.embedded $<TARGET_FILE:wendlorf-launcher>
    COMMENT "Embedding the game package ${WL_EMBED_PATH}"
    VERBATIM)
endif()

if(WENDLORF_BENCH AND EXISTS ${CMAKE_SOURCE_DIR}/bench/package_bench.cpp)
  find_package(benchmark REQUIRED)
  add_executable(package_bench bench/package_bench.cpp)
  target_link_libraries(package_bench PRIVATE wendlorf_publish benchmark::benchmark)
  target_compile_options(package_bench PRIVATE ${WL_WARNINGS})
endif()

# libFuzzer targets; scripts/fuzz.sh builds them with clang and the sanitizers.
option(WENDLORF_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(WENDLORF_FUZZ)
  foreach(fuzzer fuzz_manifest fuzz_package fuzz_game_icon fuzz_patch)
    add_executable(${fuzzer} tests/fuzz/${fuzzer}.cpp)
    target_link_libraries(${fuzzer} PRIVATE wendlorf_publish)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
