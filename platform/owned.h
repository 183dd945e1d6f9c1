// The one way the launcher owns a handle: a pointer or a plain value (a descriptor, a
// system handle, a library object) together with the function that releases it. The handle is
// released exactly once: when its owner goes, is reset or is moved over. Owners are
// never copied, so no handle can be released twice or forgotten on an early return.
//
//   using Fd = Owned<int, closeDescriptor, -1>;        // a value with its own "none"
//   using Path = Owned<PathData*, deletePath>;         // a pointer, null for none
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T, auto Release, T None = T{}>
class Owned {
public:
    Owned() = default;
    explicit Owned(T handle) noexcept : h_(handle) {}
    Owned(Owned&& other) noexcept : h_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != None; }
    T operator->() const noexcept
        requires std::is_pointer_v<T>
    {
        return h_;
    }

    friend bool operator==(const Owned& owned, std::nullptr_t) noexcept
        requires std::is_pointer_v<T>
    {
        return owned.h_ == nullptr;
    }

    // Gives the handle up without releasing it; the owner holds none afterwards.
    [[nodiscard]] T release() noexcept { return std::exchange(h_, None); }
    // Releases the handle held, if any, and takes handle in its place.
    void reset(T handle = None) noexcept {
        const T old = std::exchange(h_, handle);
        if (old != None) Release(old);
    }
    // For the out parameter of a call that creates the handle: releases the one held
    // and hands out the empty slot to be filled.
    T* put() noexcept {
        reset();
        return &h_;
    }

private:
    T h_ = None;
};

}  // namespace platform
