/*
 * Passes each wait through a replaceable function, or returns it unchanged while none is set. One
 * mutex is held during both the replacing and the call, so the function must not call back into
 * either.
 */
#include "update/retry.h"

#include <mutex>
#include <utility>

namespace {
std::mutex& waitMutex() {
    static std::mutex m;
    return m;
}

std::function<std::chrono::milliseconds(std::chrono::milliseconds)>& waitInPlace() {
    static std::function<std::chrono::milliseconds(std::chrono::milliseconds)> wait;
    return wait;
}
}  // namespace

std::chrono::milliseconds retryWait(std::chrono::milliseconds asked) {
    std::lock_guard<std::mutex> lock(waitMutex());
    return waitInPlace() ? waitInPlace()(asked) : asked;
}

void setRetryWaitForTests(std::function<std::chrono::milliseconds(std::chrono::milliseconds)> wait) {
    std::lock_guard<std::mutex> lock(waitMutex());
    waitInPlace() = std::move(wait);
}
