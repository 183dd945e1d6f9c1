# The Windows backend (platform/win32/): user32, GDI+, WinHTTP, CNG, the Compression API,
# kernel32, advapi32 and the shell, cross-built with mingw-w64 and tested under Wine.
# Included once by the top CMakeLists.txt.

# The backend's own files, one per facility header (entry.cpp is the program's).
set(WL_BACKEND_SOURCES
  platform/win32/app_messages.cpp
  platform/win32/cache.cpp
  platform/win32/clock.cpp
  platform/win32/decompress.cpp
  platform/win32/dialogs.cpp
  platform/win32/files.cpp
  platform/win32/hash.cpp
  platform/win32/http.cpp
  platform/win32/memory.cpp
  platform/win32/own_program.cpp
  platform/win32/process.cpp
  platform/win32/registry.cpp
  platform/win32/resources.cpp
  platform/win32/shell.cpp
  platform/win32/signature.cpp
  platform/win32/startup.cpp
  platform/win32/surface.cpp
  platform/win32/text.cpp
  platform/win32/window.cpp)
set(WL_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/platform/win32/entry.cpp)
# GUI subsystem, wide entry point wWinMain.
set(WL_PROGRAM_LINK_OPTIONS -mwindows -municode)
# Everything static, so that the .exe runs on its own.
set(WL_STATIC_LINK -static -static-libgcc -static-libstdc++)
# What the tests and the area files may ask of it: none of the facilities the top
# CMakeLists.txt lists (its tests ask for Windows itself where they call its API).
set(WL_PLATFORM_FACILITIES "")
# Under Wine the test programs see the build folder through drive Z:.
set(WL_HOST_PATH_PREFIX "Z:")
# Included after the areas: the tests under Wine.
set(WL_PLATFORM_EXTRAS ${CMAKE_SOURCE_DIR}/platform/win32/wine.cmake)

# The name manifest lines give this platform's launcher (base/launcher_version.h).
set(WL_LAUNCHER_PLATFORM windows-x64)

# The program's resources: the picture, the icon, the version (VERSIONINFO) and, when
# given, the game package.
set(WL_PROGRAM_SOURCES ${WL_ENTRY_SOURCE})
set(WL_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/resources)
set(WL_RC_VERSION_TEXT "${WENDLORF_LAUNCHER_VERSION}")
set(WL_RC_VERSION "${WL_LAUNCHER_VERSION_RC}")
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/launcher.rc.in)
  set(WL_RC_PACKAGE_LINE "")
  if(WENDLORF_EMBED_PACKAGE)
    file(TO_CMAKE_PATH "${WENDLORF_EMBED_PACKAGE}" WL_PKG_PATH)
    set(WL_RC_PACKAGE_LINE "10 RCDATA \"${WL_PKG_PATH}\"")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/resources/launcher.rc.in ${CMAKE_BINARY_DIR}/launcher.rc @ONLY)
  list(APPEND WL_PROGRAM_SOURCES ${CMAKE_BINARY_DIR}/launcher.rc)
endif()

# The program sources of a launcher of another version (wl_add_launcher): the entry
# point and resources whose VERSIONINFO says that version (rc: "1,0,0,0"), no package.
function(wl_program_sources_for_version out target version rc)
  set(WL_RC_PACKAGE_LINE "")
  set(WL_RC_VERSION_TEXT "${version}")
  set(WL_RC_VERSION "${rc}")
  set(file ${CMAKE_BINARY_DIR}/version-${target}/launcher.rc)
  configure_file(${CMAKE_SOURCE_DIR}/resources/launcher.rc.in ${file} @ONLY)
  set(${out} ${WL_ENTRY_SOURCE} ${file} PARENT_SCOPE)
endfunction()

# What the backend's sources compile and link against.
set(WL_BACKEND_INCLUDES "")
set(WL_BACKEND_LIBS
  user32 gdi32 gdiplus dwmapi winhttp bcrypt cabinet kernel32 advapi32
  shell32 shlwapi ole32 oleaut32 uuid Threads::Threads)

# Called on the backend library once it exists; the core gets the definitions through it.
function(wl_configure_backend target)
  target_compile_definitions(${target} PUBLIC UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_libraries(${target} PUBLIC ${WL_BACKEND_LIBS})
endfunction()
