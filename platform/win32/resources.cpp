#include "platform/resources.h"

#include <windows.h>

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

// RCDATA 11: the background picture.
ResourceBytes backgroundJpeg() { return rcdata(11); }

}  // namespace platform
