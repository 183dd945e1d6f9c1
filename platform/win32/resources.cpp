#include "platform/resources.h"

#include <windows.h>

#include <cstring>

namespace platform {

// Looked up on every call: the answer cannot change, and FindResourceW is cheap.
namespace {

ResourceBytes rcdata(int id) {
    HRSRC res = FindResourceW(nullptr,  // hModule: this program file
                              MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!res) return {};
    HGLOBAL loaded = LoadResource(nullptr, res);
    if (!loaded) return {};
    const void* data = LockResource(loaded);
    if (!data) return {};
    return {static_cast<const uint8_t*>(data), static_cast<size_t>(SizeofResource(nullptr, res))};
}

}  // namespace

// RCDATA 10: the game package, when the build was given one.
ResourceBytes embeddedPackage() { return rcdata(10); }

bool readEmbeddedPackage(uint64_t offset, uint8_t* to, size_t n) {
    const ResourceBytes package = embeddedPackage();
    if (!package || offset > package.size || n > package.size - offset) return false;
    if (n == 0) return true;
    const uint8_t* from = package.data + offset;
    std::memcpy(to, from, n);
    // On pages that are not locked, VirtualUnlock takes them out of the working set (and
    // reports ERROR_NOT_LOCKED, which is no failure here): the image's pages come back
    // from the file when they are read again.
    VirtualUnlock(const_cast<uint8_t*>(from), n);
    return true;
}

// RCDATA 11: the background picture.
ResourceBytes backgroundJpeg() { return rcdata(11); }

}  // namespace platform
