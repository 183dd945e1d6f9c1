# core/: the diagnostic log's test of the built launcher, the job hand-over under
# ThreadSanitizer, the window driven under Xvfb, and the window benchmarks. The Windows
# window under Wine is the Windows platform's (platform/win32/wine.cmake).

# The diagnostic log's test runs the built launcher's silent install and reads its log.
if(TARGET diagnostic_log_test)
  add_dependencies(diagnostic_log_test wendlorf-launcher)
  target_compile_definitions(diagnostic_log_test PRIVATE
    WL_LAUNCHER_FILE="${WL_HOST_PATH_PREFIX}$<TARGET_FILE:wendlorf-launcher>")
endif()

# The job tests build real releases with the publisher's library where it exists.
if(TARGET jobs_test AND TARGET wendlorf_publish)
  target_link_libraries(jobs_test PRIVATE wendlorf_publish)
  target_compile_definitions(jobs_test PRIVATE WL_HAVE_PACKER=1)
endif()

# ThreadSanitizer programs run on the build machine, never under an emulator.
if(WENDLORF_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The launcher's own code instrumented by ThreadSanitizer once (the libraries below it
  # are not), for the job tests, the digest beside a transfer, the decoder's threads and
  # a launcher whose window the end-to-end tests drive: any report fails the run.
  get_target_property(WL_TSAN_SOURCES wendlorf_core SOURCES)
  get_target_property(WL_TSAN_PLATFORM_SOURCES wendlorf_platform SOURCES)
  list(APPEND WL_TSAN_SOURCES ${WL_TSAN_PLATFORM_SOURCES})
  set(WL_TSAN_FLAGS -fsanitize=thread -O1 -g)
  add_library(wendlorf_tsan_objects OBJECT ${WL_TSAN_SOURCES})
  target_include_directories(wendlorf_tsan_objects PRIVATE ${CMAKE_SOURCE_DIR} ${WL_BACKEND_INCLUDES})
  target_compile_options(wendlorf_tsan_objects PRIVATE ${WL_WARNINGS} ${WL_TSAN_FLAGS})
  target_link_libraries(wendlorf_tsan_objects PRIVATE ${WL_BACKEND_LIBS})
  set(WL_TSAN_LIBS ${WL_BACKEND_LIBS})

  set(WL_TSAN_TEST_SOURCES tests/unit/jobs_test.cpp
    tests/unit/unpack_threads_test.cpp $<TARGET_OBJECTS:wendlorf_tsan_objects>)
  set(WL_TSAN_TEST_LIBS ${WL_TSAN_LIBS} GTest::gtest GTest::gtest_main)
  if(TARGET wendlorf_publish)
    get_target_property(WL_TSAN_PUBLISH_SOURCES wendlorf_publish SOURCES)
    list(APPEND WL_TSAN_TEST_SOURCES ${WL_TSAN_PUBLISH_SOURCES})
    list(APPEND WL_TSAN_TEST_LIBS OpenSSL::Crypto ZLIB::ZLIB PkgConfig::WL_DIVSUFSORT)
  endif()
  add_executable(jobs_tsan_test ${WL_TSAN_TEST_SOURCES})
  target_include_directories(jobs_tsan_test PRIVATE ${CMAKE_SOURCE_DIR} ${WL_BACKEND_INCLUDES})
  target_compile_options(jobs_tsan_test PRIVATE ${WL_WARNINGS} ${WL_TSAN_FLAGS})
  target_link_options(jobs_tsan_test PRIVATE -fsanitize=thread)
  target_link_libraries(jobs_tsan_test PRIVATE ${WL_TSAN_TEST_LIBS})
  target_compile_definitions(jobs_tsan_test PRIVATE WL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  wl_test_facilities(jobs_tsan_test)
  if(TARGET wendlorf_publish)
    target_compile_definitions(jobs_tsan_test PRIVATE WL_HAVE_PACKER=1)
  endif()
  add_test(NAME jobs_tsan COMMAND jobs_tsan_test)
  set_tests_properties(jobs_tsan PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1"
    TIMEOUT 300)

  # The parts of a download at once: workers, digests, the part store and the
  # progress they share. Without the child that caps its address space below a thread.
  add_executable(download_tsan_test tests/unit/download_test.cpp $<TARGET_OBJECTS:wendlorf_tsan_objects>)
  target_include_directories(download_tsan_test PRIVATE ${CMAKE_SOURCE_DIR} ${WL_BACKEND_INCLUDES})
  target_compile_options(download_tsan_test PRIVATE ${WL_WARNINGS} ${WL_TSAN_FLAGS})
  target_link_options(download_tsan_test PRIVATE -fsanitize=thread)
  target_link_libraries(download_tsan_test PRIVATE ${WL_TSAN_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(download_tsan_test PRIVATE WL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  wl_test_facilities(download_tsan_test)
  add_test(NAME download_tsan COMMAND download_tsan_test --gtest_filter=DownloadTest.*-*WithoutThreads*)
  set_tests_properties(download_tsan PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1"
    TIMEOUT 300)

  add_executable(wendlorf-launcher-tsan ${WL_ENTRY_SOURCE} $<TARGET_OBJECTS:wendlorf_tsan_objects>)
  target_include_directories(wendlorf-launcher-tsan PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(wendlorf-launcher-tsan PRIVATE ${WL_WARNINGS} ${WL_TSAN_FLAGS})
  target_link_options(wendlorf-launcher-tsan PRIVATE -fsanitize=thread)
  target_link_libraries(wendlorf-launcher-tsan PRIVATE ${WL_TSAN_LIBS})
endif()

# The real window on a private Xvfb, driven with xdotool, read back from the screen: a
# GTK window, run here.
if(WENDLORF_TESTS AND NOT CMAKE_CROSSCOMPILING AND "GTK" IN_LIST WL_PLATFORM_FACILITIES
   AND TARGET wendlorf-publish AND TARGET wendlorf-demo-game)
  add_test(NAME window_e2e
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/e2e/window_test.py)
  set_tests_properties(window_e2e PROPERTIES
    ENVIRONMENT "WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>;WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_DEMO_GAME=$<TARGET_FILE:wendlorf-demo-game>"
    # Timings on the screen are measured: keep two cores for it in a parallel run.
    PROCESSORS 2
    TIMEOUT 600)
  # The same window tests with the launcher under ThreadSanitizer: a report ends it with
  # exit code 66 and is console output, which every window test refuses. The libraries
  # under GTK order their own threads invisibly to the sanitizer (see the suppressions).
  # GTK's accessibility bridge is left out there: with no session bus it has libdbus fork
  # to start one, and a child forked from the sanitized program while another thread
  # holds one of the sanitizer's own locks spins on that lock for ever (seen: the child
  # spinning in the sanitizer's allocator, the launcher waiting on its pipe, no window).
  if(TARGET wendlorf-launcher-tsan)
    add_test(NAME window_tsan
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/e2e/window_test.py)
    set_tests_properties(window_tsan PROPERTIES
      ENVIRONMENT "WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher-tsan>;WL_PUBLISH=$<TARGET_FILE:wendlorf-publish>;WL_DEMO_GAME=$<TARGET_FILE:wendlorf-demo-game>;TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan_window.supp;NO_AT_BRIDGE=1"
      PROCESSORS 2
      TIMEOUT 900)
  endif()
endif()

# Under an emulator the job tests reach the loopback server that ctest runs as a fixture.
if(WENDLORF_TESTS AND CMAKE_CROSSCOMPILING AND TEST jobs_test AND DEFINED WL_HTTP_FIXTURE)
  set_tests_properties(jobs_test PROPERTIES
    FIXTURES_REQUIRED wl_http_server
    ENVIRONMENT "WL_TEST_HTTP_PORT_FILE=${WL_HOST_PATH_PREFIX}${WL_HTTP_FIXTURE}/ports;WL_TEST_HTTP_ROOT=${WL_HOST_PATH_PREFIX}${WL_HTTP_FIXTURE}/root")
endif()

# Window benchmarks (Xvfb), against a bare GTK window as the floor of a GTK window:
# `cmake --build DIR --target window_bench`.
if(WENDLORF_BENCH AND NOT CMAKE_CROSSCOMPILING AND "GTK" IN_LIST WL_PLATFORM_FACILITIES)
  find_package(X11)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WL_BENCH_GTK IMPORTED_TARGET gtk+-3.0)
  if(X11_FOUND AND WL_BENCH_GTK_FOUND)
    add_executable(wendlorf-first-frame-probe EXCLUDE_FROM_ALL bench/first_frame_probe.c)
    target_link_libraries(wendlorf-first-frame-probe PRIVATE ${X11_LIBRARIES})
    target_include_directories(wendlorf-first-frame-probe PRIVATE ${X11_INCLUDE_DIR})
    target_compile_options(wendlorf-first-frame-probe PRIVATE ${WL_WARNINGS})
    add_executable(wendlorf-minimal-gtk-window EXCLUDE_FROM_ALL bench/minimal_gtk_window.c)
    target_link_libraries(wendlorf-minimal-gtk-window PRIVATE PkgConfig::WL_BENCH_GTK)
    target_compile_options(wendlorf-minimal-gtk-window PRIVATE ${WL_WARNINGS})
    add_custom_target(window_bench
      COMMAND ${CMAKE_COMMAND} -E env
              WL_LAUNCHER=$<TARGET_FILE:wendlorf-launcher>
              WL_FIRST_FRAME_PROBE=$<TARGET_FILE:wendlorf-first-frame-probe>
              WL_MINIMAL_GTK=$<TARGET_FILE:wendlorf-minimal-gtk-window>
              python3 ${CMAKE_SOURCE_DIR}/bench/window_bench.py
      DEPENDS wendlorf-launcher wendlorf-first-frame-probe wendlorf-minimal-gtk-window
      USES_TERMINAL
      VERBATIM)
  endif()
endif()
