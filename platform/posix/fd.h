// RAII for a POSIX file descriptor.
#pragma once

#include <unistd.h>

namespace platform::posix {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the descriptor; returns close()'s result (0 when there was none).
    int reset(int fd = -1) {
        int r = 0;
        if (fd_ >= 0) r = ::close(fd_);
        fd_ = fd;
        return r;
    }

private:
    int fd_ = -1;
};

}  // namespace platform::posix
