# The update server address and key a launcher carries from its build:
#
#   cmake -S . -B build/linux -DWENDLORF_UPDATE_URL=https://updates.example.org \
#         -DWENDLORF_UPDATE_KEY=<128 hex digits from wendlorf-publish keygen>
#
# Both are checked when configuring, with the rules of set-url and set-key and by the
# same code, and written into the program's slots as the last step of every link of it,
# by the publisher tool (the cross build takes the Linux build's, WENDLORF_HOST_PUBLISH).
# A relink therefore never brings back the built-in default, and what is installed
# (also into the .deb) carries them. The slots stay where they are: set-url and set-key
# can still rewrite them later.

set(WENDLORF_UPDATE_URL "" CACHE STRING
  "Update server address the launcher carries, as set-url takes it (empty: the built-in default)")
set(WENDLORF_UPDATE_KEY "" CACHE STRING
  "Public key the launcher carries, 128 hex digits as keygen prints them (empty: none, unsigned releases)")

if(CMAKE_CROSSCOMPILING)
  set(WENDLORF_HOST_PUBLISH "${CMAKE_SOURCE_DIR}/build/linux/wendlorf-publish" CACHE FILEPATH
    "The Linux build's wendlorf-publish: writes the slots of this build's launchers, makes the Windows test releases")
endif()

# Stops the configure step with the reasons when a launcher should not carry url or
# key (an empty one is not given). Each pair of values is checked once per build folder.
function(wl_check_update_slots url key)
  if(url STREQUAL "" AND key STREQUAL "")
    return()
  endif()
  string(SHA256 checked "${url}|${key}")
  if("${checked}" IN_LIST WL_CHECKED_UPDATE_SLOTS)
    return()
  endif()
  set(problems "")
  if(CMAKE_CROSSCOMPILING)
    if(NOT EXISTS "${WENDLORF_HOST_PUBLISH}")
      message(FATAL_ERROR "WENDLORF_UPDATE_URL and WENDLORF_UPDATE_KEY are checked and written by the Linux "
        "build's wendlorf-publish, and there is none at ${WENDLORF_HOST_PUBLISH}: build the Linux program first "
        "(or name it with -DWENDLORF_HOST_PUBLISH=PATH).")
    endif()
    foreach(command set-url set-key)
      if(command STREQUAL "set-url")
        set(value "${url}")
      else()
        set(value "${key}")
      endif()
      if(NOT value STREQUAL "")
        execute_process(COMMAND "${WENDLORF_HOST_PUBLISH}" ${command} --check "${value}"
          RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
        if(NOT status EQUAL 0)
          # The tool's hint at --help means nothing here.
          string(REGEX REPLACE "'wendlorf-publish --help'[^\n]*\n?" "" said "${said}")
          string(APPEND problems "${said}")
        endif()
      endif()
    endforeach()
  else()
    # A small program of the rules' own sources; only the address rule of
    # update/http.cpp is used, and the linker leaves out the transfer beside it.
    find_package(OpenSSL REQUIRED)
    set(checker ${CMAKE_BINARY_DIR}/wendlorf-slot-check)
    try_compile(built ${CMAKE_BINARY_DIR}/slot-check
      SOURCES
        ${CMAKE_SOURCE_DIR}/tools/slot_check.cpp
        ${CMAKE_SOURCE_DIR}/tools/slot_patch.cpp
        ${CMAKE_SOURCE_DIR}/tools/publish/signing.cpp
        ${CMAKE_SOURCE_DIR}/tools/publish/file_io.cpp
        ${CMAKE_SOURCE_DIR}/update/http.cpp
        ${CMAKE_SOURCE_DIR}/platform/posix/text.cpp
        ${CMAKE_SOURCE_DIR}/platform/posix/signature.cpp
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
      COMPILE_DEFINITIONS -ffunction-sections -fdata-sections
      LINK_OPTIONS -Wl,--gc-sections
      LINK_LIBRARIES OpenSSL::Crypto
      CXX_STANDARD 20
      OUTPUT_VARIABLE log
      COPY_FILE ${checker})
    if(NOT built)
      message(FATAL_ERROR "The check of WENDLORF_UPDATE_URL and WENDLORF_UPDATE_KEY does not build:\n${log}")
    endif()
    execute_process(COMMAND ${checker} "${url}" "${key}" RESULT_VARIABLE status OUTPUT_VARIABLE problems)
    if(NOT status EQUAL 0 AND problems STREQUAL "")
      message(FATAL_ERROR "The check of WENDLORF_UPDATE_URL and WENDLORF_UPDATE_KEY failed (${status}).")
    endif()
  endif()
  if(NOT problems STREQUAL "")
    message(FATAL_ERROR "${problems}")
  endif()
  set(WL_CHECKED_UPDATE_SLOTS ${WL_CHECKED_UPDATE_SLOTS} ${checked} CACHE INTERNAL "values checked already")
endfunction()

# After every link of target, the publisher tool writes url and key (each when not
# empty) into its slots, as set-url and set-key do.
function(wl_write_update_slots target url key)
  wl_check_update_slots("${url}" "${key}")
  if(url STREQUAL "" AND key STREQUAL "")
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(tool "${WENDLORF_HOST_PUBLISH}")
  else()
    set(tool $<TARGET_FILE:wendlorf-publish>)
    add_dependencies(${target} wendlorf-publish)
  endif()
  if(NOT url STREQUAL "")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${tool} set-url $<TARGET_FILE:${target}> "${url}"
      COMMENT "Writing the update server address into ${target}"
      VERBATIM)
  endif()
  if(NOT key STREQUAL "")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${tool} set-key $<TARGET_FILE:${target}> "${key}"
      COMMENT "Writing the update key into ${target}"
      VERBATIM)
  endif()
endfunction()

wl_check_update_slots("${WENDLORF_UPDATE_URL}" "${WENDLORF_UPDATE_KEY}")
