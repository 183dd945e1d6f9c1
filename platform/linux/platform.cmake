# The Linux backend: what any POSIX system has (platform/posix/) and what Linux adds
# (platform/linux/: /proc, the XDG folders, GTK and its drawing libraries, the resources
# linked into the program). Included once by the top CMakeLists.txt.

# The files of platform/posix/ it takes as they are, then its own: among them its
# versions of posix/running_program.h (/proc) and posix/spawn.h (glibc's posix_spawn),
# in place of posix/running_program.cpp and posix/spawn.cpp. entry.cpp is the program's.
set(WL_BACKEND_SOURCES
  platform/posix/cache.cpp
  platform/posix/clock.cpp
  platform/posix/decompress.cpp
  platform/posix/files.cpp
  platform/posix/game_runner.cpp
  platform/posix/hash.cpp
  platform/posix/http.cpp
  platform/posix/memory.cpp
  platform/posix/own_program.cpp
  platform/posix/process.cpp
  platform/posix/signature.cpp
  platform/posix/text.cpp
  platform/linux/app_messages.cpp
  platform/linux/assets.cpp
  platform/linux/dialogs.cpp
  platform/linux/game_icon.cpp
  platform/linux/own_program.cpp
  platform/linux/registry.cpp
  platform/linux/resources.cpp
  platform/linux/running_program.cpp
  platform/linux/shell.cpp
  platform/linux/spawn.cpp
  platform/linux/startup.cpp
  platform/linux/surface.cpp
  platform/linux/window.cpp
  platform/linux/wine_prefix.cpp
  platform/linux/xdg.cpp)
set(WL_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/platform/posix/entry.cpp)
set(WL_PROGRAM_SOURCES ${WL_ENTRY_SOURCE})
# The name manifest lines give this platform's launcher (base/launcher_version.h); the
# format check of a launcher's successor knows x86-64 programs only.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(WL_LAUNCHER_PLATFORM linux-x64)
else()
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" WL_LAUNCHER_PLATFORM)
endif()
# The program sources of a launcher of another version (wl_add_launcher): the entry
# point; the version lives in the program's data.
function(wl_program_sources_for_version out target version rc)
  set(${out} ${WL_ENTRY_SOURCE} PARENT_SCOPE)
endfunction()
set(WL_PROGRAM_LINK_OPTIONS "")
set(WL_STATIC_LINK "")
# What the tests and the area files may ask of it (the top CMakeLists.txt lists them all,
# docs/HACKING.md says what each means).
set(WL_PLATFORM_FACILITIES POSIX LINUX_KERNEL XDG WINE_GAMES CURL GTK WIMLIB)
# Paths of this build as the test programs see them.
set(WL_HOST_PATH_PREFIX "")
# Included after the areas: the install rules and the .deb, and the tests of the POSIX
# files it replaces by its own.
set(WL_PLATFORM_EXTRAS ${CMAKE_SOURCE_DIR}/platform/linux/dist.cmake
  ${CMAKE_SOURCE_DIR}/platform/linux/posix_versions.cmake)

find_package(PkgConfig REQUIRED)
pkg_check_modules(WL_DEPS REQUIRED IMPORTED_TARGET
  gtk+-3.0 pangocairo pangoft2 cairo gdk-pixbuf-2.0 fontconfig libcurl libssl libcrypto libjpeg)
# wimlib's .pc file asks for fuse, which we do not use: find the library directly.
find_library(WL_WIMLIB NAMES wim REQUIRED)
find_path(WL_WIMLIB_INCLUDE wimlib.h REQUIRED)

# What the backend's sources compile and link against (also for the sanitizer builds).
set(WL_BACKEND_INCLUDES ${WL_WIMLIB_INCLUDE})
set(WL_BACKEND_LIBS PkgConfig::WL_DEPS ${WL_WIMLIB} Threads::Threads)

# Called on the backend library once it exists.
function(wl_configure_backend target)
  target_include_directories(${target} PUBLIC ${WL_BACKEND_INCLUDES})
  target_link_libraries(${target} PUBLIC ${WL_BACKEND_LIBS})
  # The picture and the icon are pulled in by .incbin; rebuild when they change.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/linux/assets.cpp PROPERTIES
    COMPILE_DEFINITIONS "WL_RESOURCES_DIR=\"${CMAKE_SOURCE_DIR}/resources\""
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/background.jpg;${CMAKE_SOURCE_DIR}/resources/launcher-256.png")
endfunction()
