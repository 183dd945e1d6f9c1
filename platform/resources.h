// Resources carried by the program file itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct ResourceBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// The embedded game package (RCDATA 10 on Windows; on Linux a package appended to the
// program file behind the trailer below). Empty when the program carries none.
ResourceBytes embeddedPackage();

// The background picture, a JPEG (RCDATA 11 on Windows; linked into the Linux program).
ResourceBytes backgroundJpeg();

#ifndef _WIN32
// The window icon as a PNG (Windows takes icon group 100 from the program file).
ResourceBytes windowIconPng();
#endif

// The Linux program file carries an embedded package as:
//   <program> <package bytes> <u64 package size, little-endian> <kPackageTrailerMagic>
// The trailer is the last 16 bytes of the file.
inline constexpr char kPackageTrailerMagic[9] = "WLPKGEND";  // 8 bytes, no NUL stored
inline constexpr size_t kPackageTrailerSize = 16;

}  // namespace platform
