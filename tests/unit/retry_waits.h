// The waits between retries, noted instead of slept: a test that is not about the waits
// would otherwise sleep through every failing part's, and a policy with more attempts
// would make it slower still.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "update/retry.h"

namespace testutil {

// While it lives, every wait a retry policy asks for is noted and not waited.
class NotedRetryWaits {
public:
    NotedRetryWaits() {
        setRetryWaitForTests([this](std::chrono::milliseconds asked) {
            std::lock_guard<std::mutex> lock(mutex_);
            noted_.push_back(asked);
            return std::chrono::milliseconds(0);
        });
    }
    ~NotedRetryWaits() { setRetryWaitForTests({}); }
    NotedRetryWaits(const NotedRetryWaits&) = delete;
    NotedRetryWaits& operator=(const NotedRetryWaits&) = delete;

    // In the order asked for (the waits of parts on their way at once come interleaved).
    std::vector<std::chrono::milliseconds> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::chrono::milliseconds> noted;
        noted.swap(noted_);
        return noted;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> noted_;
};

// The waits before the tries after the first of a transfer that fails `failures` times
// (at most all of the policy's tries): 1, 2, ... times the policy's step.
inline std::vector<std::chrono::milliseconds> retryWaitsOf(const RetryPolicy& policy, int failures) {
    std::vector<std::chrono::milliseconds> waits;
    if (policy.waitStep.count() == 0) return waits;
    for (int k = 1; k < policy.attempts && k <= failures; ++k) waits.push_back(policy.waitStep * k);
    return waits;
}

}  // namespace testutil
