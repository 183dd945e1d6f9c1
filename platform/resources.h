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

// The embedded game package (resource 10 of the Windows program; on Linux a package
// appended to the program file, platform/linux/program_file.h). Empty when the program
// carries none. The answer cannot change while the program runs.
ResourceBytes embeddedPackage();

// Copies n bytes of the embedded package from offset on into to, and lets the system
// drop the pages it brought in for them, so that a large package read from front to
// back never fills the resident set. False outside the package.
bool readEmbeddedPackage(uint64_t offset, uint8_t* to, size_t n);

// The background picture, a JPEG (resource 11 of the Windows program; linked into the
// Linux program).
ResourceBytes backgroundJpeg();

}  // namespace platform
