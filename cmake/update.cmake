# update/: a probe program for the slot test, what its tests need of the built launcher
# and the slot patcher (cmake/tools.cmake), the test server fixture for test programs
# run under an emulator, and the benchmarks.

if(WENDLORF_TESTS)
  # Prints updateServerUrl(); the slot test patches a copy of it and runs it.
  add_executable(wendlorf-slot-probe ${CMAKE_SOURCE_DIR}/tests/support/slot_probe.cpp)
  target_link_libraries(wendlorf-slot-probe PRIVATE wendlorf_core wendlorf_platform ${WL_STATIC_LINK})
  target_compile_options(wendlorf-slot-probe PRIVATE ${WL_WARNINGS})

  # WL_HOST_PATH_PREFIX: the build folder as the test programs see it (platform.cmake).
  if(TARGET slot_patch_test)
    target_link_libraries(slot_patch_test PRIVATE wendlorf_slot_patch)
    add_dependencies(slot_patch_test wendlorf-slot-probe wendlorf-launcher)
    target_compile_definitions(slot_patch_test PRIVATE
      WL_SLOT_PROBE_FILE="${WL_HOST_PATH_PREFIX}$<TARGET_FILE:wendlorf-slot-probe>"
      WL_LAUNCHER_FILE="${WL_HOST_PATH_PREFIX}$<TARGET_FILE:wendlorf-launcher>")
  endif()

  # The signed-update test patches and runs the built launcher too.
  if(TARGET signed_update_test)
    target_link_libraries(signed_update_test PRIVATE wendlorf_slot_patch)
    add_dependencies(signed_update_test wendlorf-launcher)
    target_compile_definitions(signed_update_test PRIVATE
      WL_LAUNCHER_FILE="${WL_HOST_PATH_PREFIX}$<TARGET_FILE:wendlorf-launcher>")
  endif()

  # Test programs under an emulator (Windows ones under Wine) cannot start Python, so
  # ctest runs the test server as a fixture around them and tells them where it is. A
  # native test program starts its own (tests/unit/test_server.h).
  if(CMAKE_CROSSCOMPILING)
    find_program(WL_PYTHON3 python3 REQUIRED)
    set(WL_HTTP_FIXTURE ${CMAKE_BINARY_DIR}/http-fixture)
    add_test(NAME update_http_server_start
      COMMAND ${WL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/support/http_server.py
        --root ${WL_HTTP_FIXTURE}/root --tls --background
        --port-file ${WL_HTTP_FIXTURE}/ports --pid-file ${WL_HTTP_FIXTURE}/pid --max-seconds 1800)
    add_test(NAME update_http_server_stop
      COMMAND ${WL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/support/http_server.py --stop ${WL_HTTP_FIXTURE}/pid)
    set_tests_properties(update_http_server_start PROPERTIES FIXTURES_SETUP wl_http_server)
    set_tests_properties(update_http_server_stop PROPERTIES FIXTURES_CLEANUP wl_http_server)
    foreach(t http_test download_test server_address_test signed_update_test diagnostic_log_test)
      if(TEST ${t})
        set_tests_properties(${t} PROPERTIES
          FIXTURES_REQUIRED wl_http_server
          ENVIRONMENT "WL_TEST_HTTP_PORT_FILE=${WL_HOST_PATH_PREFIX}${WL_HTTP_FIXTURE}/ports;WL_TEST_HTTP_ROOT=${WL_HOST_PATH_PREFIX}${WL_HTTP_FIXTURE}/root")
      endif()
    endforeach()
  endif()
endif()

# Benchmarks, run here: sha256Hex against sha256sum, downloadParts against curl.
if(WENDLORF_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    foreach(b sha256_bench download_bench)
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/bench/${b}.cpp)
        continue()
      endif()
      add_executable(${b} ${CMAKE_SOURCE_DIR}/bench/${b}.cpp)
      target_link_libraries(${b} PRIVATE wendlorf_core wendlorf_platform benchmark::benchmark)
      target_compile_options(${b} PRIVATE ${WL_WARNINGS})
      target_compile_definitions(${b} PRIVATE WL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endforeach()
  endif()
  # The update check and download on emulated internet links (scripts/bench.sh links).
  add_executable(links_fetch ${CMAKE_SOURCE_DIR}/bench/links_fetch.cpp)
  target_link_libraries(links_fetch PRIVATE wendlorf_core wendlorf_platform)
  target_compile_options(links_fetch PRIVATE ${WL_WARNINGS})
endif()
