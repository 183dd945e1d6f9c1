# The POSIX versions of the two files this platform replaces by its own
# (platform/posix/spawn.cpp and platform/posix/running_program.cpp), run under the unit
# tests of what they do, so that a POSIX platform that takes them takes tested files.
# Each program is a unit test with the POSIX file among its own sources: the linker then
# has the function before it reaches the backend library and never takes Linux's file
# of it (each of those defines that one function and nothing else).

if(NOT WENDLORF_TESTS)
  return()
endif()

# name: the program and its test; test_source: the unit test; posix_source: the file
# under test; the rest goes to wl_test_facilities (WITHOUT ...).
function(wl_posix_version_test name test_source posix_source)
  add_executable(${name} ${test_source} ${posix_source})
  target_link_libraries(${name} PRIVATE wendlorf_core wendlorf_platform GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${WL_WARNINGS})
  target_compile_definitions(${name} PRIVATE WL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  wl_test_facilities(${name} ${ARGN})
endfunction()

# The game start through fork and exec: the demo game in its folder, Wine and its
# prefix set up first, and no descriptor of the launcher's in the game.
wl_posix_version_test(game_start_posix_spawn_test tests/unit/game_start_test.cpp platform/posix/spawn.cpp)
add_dependencies(game_start_posix_spawn_test wendlorf-demo-game)
target_compile_definitions(game_start_posix_spawn_test PRIVATE WL_DEMO_GAME="$<TARGET_FILE:wendlorf-demo-game>")
add_test(NAME game_start_posix_spawn COMMAND game_start_posix_spawn_test)
wl_posix_version_test(jobs_posix_spawn_test tests/unit/jobs_test.cpp platform/posix/spawn.cpp)
add_test(NAME jobs_posix_spawn COMMAND jobs_posix_spawn_test --gtest_filter=Jobs.*Game*)

# A running game seen with POSIX alone, as on a platform without /proc: started
# directly, it blocks replace and delete.
wl_posix_version_test(install_files_posix_running_test tests/unit/install_files_test.cpp
  platform/posix/running_program.cpp WITHOUT LINUX_KERNEL)
add_test(NAME install_files_posix_running COMMAND install_files_posix_running_test)
