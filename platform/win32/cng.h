// CNG (bcrypt.dll) handles, owned.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "platform/owned.h"

namespace platform::win32 {

// An NTSTATUS that is not negative.
inline bool succeeded(NTSTATUS s) { return s >= 0; }

inline void closeAlgorithmProvider(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0 /* dwFlags */); }

using AlgorithmProvider = Owned<BCRYPT_ALG_HANDLE, closeAlgorithmProvider>;
using HashHandle = Owned<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;
using KeyHandle = Owned<BCRYPT_KEY_HANDLE, BCryptDestroyKey>;

// The system's default implementation of an algorithm; none when it cannot be opened,
// whatever the call left in its out parameter.
inline AlgorithmProvider openAlgorithm(LPCWSTR algorithm) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h, algorithm,
                                               nullptr,  // pszImplementation: the default
                                               0)))      // dwFlags: no HMAC
        return {};
    return AlgorithmProvider(h);
}

}  // namespace platform::win32
