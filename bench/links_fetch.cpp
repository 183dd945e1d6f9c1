// The launcher's update check and download, as the install job runs them, timed for
// scripts/bench.sh links: fetchManifest and downloadParts of the release at --url over
// one session, trusting only the certificate in --ca. Prints one line:
//   seconds=S bytes=N result=ok|<why>
// With --seconds T it stops after T seconds (from the start) and prints the bytes done
// by then, for links too slow to wait for a whole release. With --install DIR it runs
// the install job into DIR instead (download, unpack, write; no registry, no desktop
// shortcut), as the silent install does after its manifest: with --in-flight N that is a
// launcher that opens at most N connections. It then counts the job's downloaded bytes.
//
//   links_fetch --url https://10.77.0.1 --ca cert.pem [--in-flight N] [--seconds T] [--install DIR]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "install/job.h"
#include "platform/http.h"
#include "platform/posix/http_testing.h"
#include "platform/text.h"
#include "update/download.h"
#include "update/part_cache.h"
#include "update/server_address.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string url, ca, installDir;
    int inFlight = kPartsInFlight;
    double limit = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--url") url = argv[i + 1];
        else if (option == "--ca") ca = argv[i + 1];
        else if (option == "--in-flight") inFlight = std::atoi(argv[i + 1]);
        else if (option == "--seconds") limit = std::atof(argv[i + 1]);
        else if (option == "--install") installDir = argv[i + 1];
        else return std::fprintf(stderr, "links_fetch: unknown option %s\n", argv[i]), 2;
    }
    if (url.empty() || ca.empty()) return std::fprintf(stderr, "links_fetch: --url and --ca are needed\n"), 2;
    platform::trustOnlyCertificatesForTests(ca);
    setPartsInFlightForTests(inFlight);
    setUpdateServerOverride(std::u16string(url.begin(), url.end()));

    static std::atomic<uint64_t> done{0};
    static JobProgress job;
    const bool install = !installDir.empty();
    const Clock::time_point start = Clock::now();
    if (limit > 0) {
        std::thread([start, limit, install] {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(limit));
            std::printf("seconds=%.3f bytes=%llu result=stopped\n", since(start),
                        static_cast<unsigned long long>(install ? job.bytesDone.load() : done.load()));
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
    if (install) {
        const JobOutcome outcome = runInstallJob(job, utf8ToWide(installDir), false, true, manifest, &session);
        std::printf("seconds=%.3f bytes=%llu result=%s\n", since(start),
                    static_cast<unsigned long long>(job.bytesDone.load()),
                    outcome.succeeded() ? "ok" : platform::wideToUtf8(outcome.failureText).c_str());
        return outcome.succeeded() ? 0 : 1;
    }
    // The parts go where the install job receives them, a folder of their own here, in
    // TMPDIR (a run stopped by --seconds leaves it for whoever made TMPDIR to remove).
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/wl-links-parts-XXXXXX";
    if (!::mkdtemp(folder.data())) return 1;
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
