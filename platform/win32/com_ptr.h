// A COM interface pointer, owned: Release() once, when it goes.
#pragma once

#include <unknwn.h>

#include "platform/owned.h"

namespace platform::win32 {

template <typename T>
void releaseCom(T* p) {
    p->Release();
}

template <typename T>
using ComPtr = Owned<T*, &releaseCom<T>>;

// For the void** out parameter of CoCreateInstance and QueryInterface.
template <typename T>
void** comOut(ComPtr<T>& p) {
    return reinterpret_cast<void**>(p.put());
}

}  // namespace platform::win32
