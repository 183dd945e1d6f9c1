# Rendering: the pictures linked into the Linux program, the tools that make them,
# the --shot end-to-end tests and the frame benchmark.

set(WL_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/resources)

if(NOT WIN32)
  # The picture and the icon are pulled in by .incbin; rebuild when they change.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/posix/assets.cpp PROPERTIES
    COMPILE_DEFINITIONS "WL_RESOURCES_DIR=\"${WL_RESOURCES_DIR}\""
    OBJECT_DEPENDS "${WL_RESOURCES_DIR}/background.jpg;${WL_RESOURCES_DIR}/launcher-256.png")

  # The tools that draw those pictures (scripts/make-resources.sh runs them on purpose;
  # their output is kept in resources/).
  add_executable(wendlorf-make-background EXCLUDE_FROM_ALL tools/make_background.cpp)
  target_link_libraries(wendlorf-make-background PRIVATE PkgConfig::WL_DEPS)
  target_compile_options(wendlorf-make-background PRIVATE ${WL_WARNINGS})
  add_executable(wendlorf-make-icon EXCLUDE_FROM_ALL tools/make_icon.cpp)
  target_link_libraries(wendlorf-make-icon PRIVATE wendlorf_core wendlorf_platform)
  target_compile_options(wendlorf-make-icon PRIVATE ${WL_WARNINGS})
endif()

# ---- End-to-end: --shot run as a user would. ----
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND WENDLORF_TESTS)
  if(NOT WIN32)
    add_test(NAME render_shot_e2e
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_shot.py
              --program $<TARGET_FILE:wendlorf-launcher>)
  elseif(WL_WINE)
    # Wine's GDI+ writes the same presets: sizes, colours and exit codes must hold.
    add_test(NAME render_shot_wine
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_shot.py
              --program $<TARGET_FILE:wendlorf-launcher> --wine ${WL_WINE})
    set_tests_properties(render_shot_wine PROPERTIES FIXTURES_REQUIRED wl_wine_fonts)
  endif()
endif()

# A fresh Wine prefix has no Arial, the family every missing font falls back to; Wine's
# font replacement lets the metric-compatible Liberation Sans answer to that name.
if(WIN32 AND WL_WINE AND WENDLORF_TESTS)
  add_test(NAME render_wine_fonts
    COMMAND ${WL_WINE} reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v Arial /d "Liberation Sans" /f)
  set_tests_properties(render_wine_fonts PROPERTIES FIXTURES_SETUP wl_wine_fonts ENVIRONMENT "WINEDEBUG=-all")
  foreach(t render_toolkit_test render_main_screen_test render_update_log_test render_frame_test)
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED wl_wine_fonts)
    endif()
  endforeach()
endif()

# ---- Benchmark: one frame as the window pays it. ----
if(WENDLORF_BENCH AND NOT WIN32)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(render_frame_bench bench/render_frame_bench.cpp)
    target_link_libraries(render_frame_bench PRIVATE wendlorf_core wendlorf_platform benchmark::benchmark)
    target_compile_options(render_frame_bench PRIVATE ${WL_WARNINGS})
  endif()
endif()
