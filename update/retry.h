// How often a transfer is tried and how long the launcher waits between the tries: one
// policy per kind of transfer, all of them declared here.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

struct RetryPolicy {
    int attempts = 1;                       // tries in all, the first included
    std::chrono::milliseconds waitStep{0};  // wait before try k (counted from 0): k x waitStep
};

// manifest.txt and manifest.sig: twice, one right after the other.
inline constexpr RetryPolicy kManifestRetry{2, std::chrono::milliseconds(0)};
// A signature that does not match its manifest.txt may come from an upload under way
// (the new manifest.sig is up, the new manifest.txt not yet): both are fetched once more
// after this pause before the launcher gives up.
inline constexpr std::chrono::milliseconds kSignatureRetryPause{2000};
// Each part of the game package: three times, 700 ms and then 1400 ms after the last.
inline constexpr RetryPolicy kPartRetry{3, std::chrono::milliseconds(700)};

// The wait before a retry: the one the policy asks for, unless a test put a function in
// its place (setRetryWaitForTests).
std::chrono::milliseconds retryWait(std::chrono::milliseconds asked);

// Puts wait in place of the waits between tries (empty: the policies' waits again): it
// is given each wait a policy asks for and returns the one to wait instead. It is called
// one call at a time, from whichever thread retries. Tests that are not about the waits
// cannot sleep them in every case; the launcher never calls this.
void setRetryWaitForTests(std::function<std::chrono::milliseconds(std::chrono::milliseconds)> wait);

// Runs attempt(k) for k = 0, 1, ... until it returns true or the policy's tries are
// spent, with wait(duration) before each try after the first; a wait that returns false
// ends the tries. True when one attempt succeeded.
template <typename Attempt, typename Wait>
bool withRetries(const RetryPolicy& policy, Attempt&& attempt, Wait&& wait) {
    for (int k = 0; k < policy.attempts; ++k) {
        if (k > 0 && policy.waitStep.count() > 0 && !wait(retryWait(policy.waitStep * k))) return false;
        if (attempt(k)) return true;
    }
    return false;
}

// The same, waiting on the calling thread in between.
template <typename Attempt>
bool withRetries(const RetryPolicy& policy, Attempt&& attempt) {
    return withRetries(policy, attempt, [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
        return true;
    });
}
