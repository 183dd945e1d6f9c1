// The launcher's update check and download, as the install job runs them, timed for
// scripts/bench.sh links: fetchManifest and downloadParts of the release at --url over
// one session, trusting only the certificate in --ca. Prints one line:
//   seconds=S bytes=N result=ok|<why>
// With --seconds T it stops after T seconds (from the start) and prints the bytes done
// by then, for links too slow to wait for a whole release.
//
//   links_fetch --url https://10.77.0.1 --ca cert.pem [--in-flight N] [--seconds T]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/posix/http_testing.h"
#include "update/download.h"
#include "update/part_cache.h"
#include "update/server_address.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string url, ca;
    int inFlight = kPartsInFlight;
    double limit = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--url") url = argv[i + 1];
        else if (option == "--ca") ca = argv[i + 1];
        else if (option == "--in-flight") inFlight = std::atoi(argv[i + 1]);
        else if (option == "--seconds") limit = std::atof(argv[i + 1]);
        else return std::fprintf(stderr, "links_fetch: unknown option %s\n", argv[i]), 2;
    }
    if (url.empty() || ca.empty()) return std::fprintf(stderr, "links_fetch: --url and --ca are needed\n"), 2;
    platform::trustOnlyCertificatesForTests(ca);
    setPartsInFlightForTests(inFlight);
    setUpdateServerOverride(std::u16string(url.begin(), url.end()));

    static std::atomic<uint64_t> done{0};
    const Clock::time_point start = Clock::now();
    if (limit > 0) {
        std::thread([start, limit] {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(limit));
            std::printf("seconds=%.3f bytes=%llu result=stopped\n", since(start),
                        static_cast<unsigned long long>(done.load()));
            std::fflush(stdout);
            _exit(0);
        }).detach();
    }
    platform::HttpSession session;
    const Manifest manifest = fetchManifest(session);
    if (!manifest.loaded) {
        std::printf("seconds=%.3f bytes=0 result=no manifest\n", since(start));
        return 1;
    }
    // The parts go where the install job receives them, a folder of their own here.
    char folder[] = "/tmp/wl-links-parts-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string parts = folder;
    platform::Status got;
    {
        PartStore store(std::u16string(parts.begin(), parts.end()), manifest.parts);
        got = downloadParts(store, [](uint64_t n) { done = n; }, &session);
    }
    std::filesystem::remove_all(parts);
    std::printf("seconds=%.3f bytes=%llu result=%s\n", since(start), static_cast<unsigned long long>(done.load()),
                platform::describe(got).c_str());
    return got ? 0 : 1;
}
