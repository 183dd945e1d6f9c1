# The launcher's own version, one number everywhere: --version, the log's start line,
# the User-Agent, the .deb, Windows' VERSIONINFO resource and the record in the program
# file that the publisher (release --launcher, show) and a launcher updating itself read.
#
#   cmake -S . -B build/linux -DWENDLORF_LAUNCHER_VERSION=1.2.0
#
# One to four numbers of 0..65535 joined by dots, as VERSIONINFO holds them; compared
# part by part, a missing part counting as 0. The default is the project's version.

set(WENDLORF_LAUNCHER_VERSION "${PROJECT_VERSION}" CACHE STRING
  "The launcher's own version: 1 to 4 numbers of 0..65535 joined by dots (default: the project's version)")

# Stops the configure step when version is not of that form; rcVariable gets the four
# numbers VERSIONINFO takes ("1,0,0,0").
function(wl_check_launcher_version version rcVariable)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "A launcher version is 1 to 4 numbers joined by dots, such as 1.2.0, not \"${version}\"")
  endif()
  string(REPLACE "." ";" parts "${version}")
  foreach(part ${parts})
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "Each number of the launcher version \"${version}\" must be 0..65535 (VERSIONINFO holds no more)")
    endif()
  endforeach()
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  string(REPLACE ";" "," rc "${parts}")
  set(${rcVariable} "${rc}" PARENT_SCOPE)
endfunction()

wl_check_launcher_version("${WENDLORF_LAUNCHER_VERSION}" WL_LAUNCHER_VERSION_RC)

# The values the version record and the User-Agent are compiled with.
function(wl_launcher_version_definitions out version)
  set(${out} "WL_LAUNCHER_VERSION=\"${version}\"" "WL_LAUNCHER_PLATFORM=\"${WL_LAUNCHER_PLATFORM}\"" PARENT_SCOPE)
endfunction()

# Another launcher program of this build that carries version, as the tests' older and
# newer launchers: the objects of the launcher itself, with only the version's one
# source compiled again (a copy of it, so that its values stay its own; the linker then
# never takes the core library's) and the platform's program sources for that version
# (wl_program_sources_for_version, platform.cmake: Windows' resources).
function(wl_add_launcher target version)
  wl_check_launcher_version("${version}" rc)
  set(copy ${CMAKE_BINARY_DIR}/version-${target}/launcher_version.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/base/launcher_version.cpp ${copy} COPYONLY)
  wl_launcher_version_definitions(definitions "${version}")
  set_source_files_properties(${copy} PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  wl_program_sources_for_version(program_sources ${target} "${version}" "${rc}")
  add_executable(${target} ${copy} ${program_sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE wendlorf_core wendlorf_platform ${WL_STATIC_LINK})
  target_compile_options(${target} PRIVATE ${WL_WARNINGS})
  target_link_options(${target} PRIVATE ${WL_PROGRAM_LINK_OPTIONS})
endfunction()

# A version newer than version: its first number one higher (the tests' newer launcher).
function(wl_newer_launcher_version version out)
  string(REGEX MATCH "^[0-9]+" first "${version}")
  if(first GREATER_EQUAL 65535)
    message(FATAL_ERROR "No launcher version is newer than ${version} in its first number")
  endif()
  math(EXPR first "${first} + 1")
  set(${out} "${first}.0.0" PARENT_SCOPE)
endfunction()
