// downloadParts of 4 parts of 25 MiB from the loopback test server against curl
// fetching the same four files in one run: once as fast as loopback goes, and once on a
// link that the test server paces to 100 MB/s.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "update/download.h"
#include "update/part_cache.h"
#include "update/server_address.h"

extern char** environ;

namespace {

constexpr size_t kPartSize = size_t{25} << 20;
constexpr int kParts = 4;
constexpr uint64_t kPacedRate = 100000000;  // bytes per second
const std::string kPacedPrefix = "/_rate-" + std::to_string(kPacedRate);

struct Server {
    pid_t pid = 0;
    std::string base;
    std::filesystem::path dir;
    Manifest manifest;

    Server() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
        dir = std::filesystem::temp_directory_path() / ("wl-bench-dl-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "root" / "daten");
        uint64_t x = 0x2545F4914F6CDD1Dull;
        manifest.loaded = true;
        manifest.version = 19;
        for (int i = 0; i < kParts; ++i) {
            std::vector<uint8_t> bytes(kPartSize);
            for (auto& b : bytes) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = static_cast<uint8_t>(x);
            }
            ManifestPart p;
            p.path = "daten/teil_0" + std::to_string(i + 1) + ".bin";
            p.size = kPartSize;
            p.sha256 = sha256Hex(bytes.data(), bytes.size());
            std::ofstream(dir / "root" / p.path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            manifest.totalSize += p.size;
            manifest.parts.push_back(p);
        }
        std::string script = std::string(WL_SOURCE_DIR) + "/tests/support/http_server.py";
        std::string root = (dir / "root").string(), ports = (dir / "ports").string();
        std::vector<std::string> args = {"python3", script, "--root", root, "--port-file", ports,
                                         "--exit-with-parent", "--max-seconds", "600"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
        for (int i = 0; i < 200 && pid; ++i) {
            std::ifstream in(ports);
            std::string line;
            if (std::getline(in, line) && line.rfind("http=", 0) == 0) {
                base = "http://127.0.0.1:" + line.substr(5);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Server& server() {
    static Server s;
    return s;
}

void downloadAll(benchmark::State& state, const std::string& prefix) {
    Server& s = server();
    if (s.base.empty()) return state.SkipWithError("the test server did not start");
    const std::string base = s.base + prefix;
    setUpdateServerOverride(std::u16string(base.begin(), base.end()));
    // Into a folder of parts, as the install job receives them; emptied before each round
    // so that every round fetches every part.
    const std::filesystem::path parts = s.dir / "parts";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(parts);
        std::filesystem::create_directories(parts);
        state.ResumeTiming();
        PartStore store(parts.u16string(), s.manifest.parts);
        if (!downloadParts(store, [](uint64_t) {})) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kParts * kPartSize));
}

void curlAll(benchmark::State& state, const std::string& prefix) {
    Server& s = server();
    if (s.base.empty()) return state.SkipWithError("the test server did not start");
    std::string cmd = "curl -s -f";
    for (const auto& p : s.manifest.parts) cmd += " -o /dev/null " + s.base + prefix + "/" + p.path;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (rc != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kParts * kPartSize));
}

void BM_downloadParts(benchmark::State& state) { downloadAll(state, ""); }
void BM_curl(benchmark::State& state) { curlAll(state, ""); }
// The test server paces each response, not a link, so parts at once would each get the
// pace: one at a time here, as on a link of that speed.
void BM_pacedDownloadParts(benchmark::State& state) {
    setPartsInFlightForTests(1);
    downloadAll(state, kPacedPrefix);
    setPartsInFlightForTests(kPartsInFlight);
}
void BM_pacedCurl(benchmark::State& state) { curlAll(state, kPacedPrefix); }

// The transfers alone, into one reused buffer: what downloadParts adds on top is the
// digest of every part and its file.
void BM_httpGetOnly(benchmark::State& state) {
    Server& s = server();
    if (s.base.empty()) return state.SkipWithError("the test server did not start");
    std::vector<uint8_t> body;
    body.reserve(kPartSize);
    for (auto _ : state) {
        for (const auto& p : s.manifest.parts) {
            std::string url = s.base + "/" + p.path;
            if (!httpGet(std::u16string(url.begin(), url.end()), p.size, body, [](uint64_t) {}))
                state.SkipWithError("transfer failed");
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kParts * kPartSize));
}

BENCHMARK(BM_downloadParts)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(7);
BENCHMARK(BM_curl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4)->Repetitions(7);
BENCHMARK(BM_httpGetOnly)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(7);
BENCHMARK(BM_pacedDownloadParts)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_pacedCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

void figure(const MedianReporter& r, const char* key, const char* what, const char* ours, const char* tool,
            double goal) {
    const double a = r.median(ours), b = r.median(tool);
    const double bytes = static_cast<double>(kParts) * kPartSize;
    char detail[160] = "";
    if (a > 0 && b > 0)
        std::snprintf(detail, sizeof detail, "%.0f MB/s vs %.0f MB/s, medians of %zu", bytes / a / 1e6,
                      bytes / b / 1e6, r.repetitions(ours));
    printFigure(key, what, a > 0 && b > 0 ? b / a : -1, goal, false, detail);
}

}  // namespace

int main(int argc, char** argv) {
    initializeInterleaved(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    figure(reporter, "download", "downloadParts 4 x 25 MiB on loopback / curl (speed)", "BM_downloadParts",
           "BM_curl", 1.0);
    figure(reporter, "download-paced", "the same one part at a time, paced to 100 MB/s / curl on it (speed)",
           "BM_pacedDownloadParts", "BM_pacedCurl", 0.97);
    figure(reporter, "httpget", "httpGet alone, loopback / curl (speed, for comparison)", "BM_httpGetOnly",
           "BM_curl", 0.8);
    return 0;
}
