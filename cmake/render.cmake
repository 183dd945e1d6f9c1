# render/: the --shot end-to-end test and the frame benchmark. The tools that draw the
# resources are in cmake/tools.cmake; the shot test under Wine is the Windows platform's.

# ---- End-to-end: --shot run as a user would, here, against the goldens that cairo and
# pango draw. ----
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND WENDLORF_TESTS AND NOT CMAKE_CROSSCOMPILING AND "GTK" IN_LIST WL_PLATFORM_FACILITIES)
  add_test(NAME render_shot_e2e
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_shot.py
            --program $<TARGET_FILE:wendlorf-launcher>)
endif()

# ---- Benchmark: one frame as the window pays it. ----
if(WENDLORF_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(render_frame_bench bench/render_frame_bench.cpp)
    target_link_libraries(render_frame_bench PRIVATE wendlorf_core wendlorf_platform benchmark::benchmark)
    target_compile_options(render_frame_bench PRIVATE ${WL_WARNINGS})
  endif()
endif()
