// sha256Hex over 256 MiB in memory against the fastest ordinary tool here, OpenSSL's
// `openssl dgst -sha256`, reading the same bytes from a file in the page cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "update/download.h"

namespace {

constexpr size_t kSize = size_t{256} << 20;

const std::vector<uint8_t>& data() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kSize);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < v.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v[i] = static_cast<uint8_t>(x);
        }
        return v;
    }();
    return bytes;
}

std::filesystem::path dataFile() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "wl-bench-sha256.bin";
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data().data()), static_cast<std::streamsize>(data().size()));
        return p;
    }();
    return path;
}

// The digest as `openssl dgst -sha256` prints it: "SHA2-256(FILE)= HEX".
std::string runOpenssl() {
    std::string cmd = "openssl dgst -sha256 '" + dataFile().string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[4096] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string out(buf, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.size() >= 64 ? out.substr(out.size() - 64) : std::string();
}

void BM_sha256Hex(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        std::string hex = sha256Hex(d.data(), d.size());
        benchmark::DoNotOptimize(hex);
        if (hex.size() != 64) state.SkipWithError("hashing failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_openssl(benchmark::State& state) {
    static const bool agrees = runOpenssl() == sha256Hex(data().data(), data().size());  // warms the page cache
    if (!agrees) {
        state.SkipWithError("openssl disagrees or is missing");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string out = runOpenssl();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_sha256Hex)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(7);
BENCHMARK(BM_openssl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
    initializeInterleaved(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = reporter.median("BM_sha256Hex"), floor = reporter.median("BM_openssl");
    char detail[128] = "";
    if (ours > 0 && floor > 0)
        std::snprintf(detail, sizeof detail, "%.0f MB/s vs %.0f MB/s, medians of %zu", kSize / ours / 1e6,
                      kSize / floor / 1e6, reporter.repetitions("BM_sha256Hex"));
    printFigure("sha256", "sha256Hex of 256 MiB in memory / openssl dgst -sha256 (speed)",
                ours > 0 && floor > 0 ? floor / ours : -1, 0.9, false, detail);
    std::error_code ec;
    std::filesystem::remove(dataFile(), ec);
    return 0;
}
