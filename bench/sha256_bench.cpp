// sha256Hex over 256 MiB in memory against sha256sum reading the same bytes from a file
// in the page cache.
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

std::string runSha256sum() {
    std::string cmd = "sha256sum '" + dataFile().string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[128] = {};
    size_t n = fread(buf, 1, 64, p);
    pclose(p);
    return std::string(buf, n);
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

void BM_sha256sum(benchmark::State& state) {
    const std::string expected = sha256Hex(data().data(), data().size());
    if (runSha256sum() != expected) {  // also brings the file into the page cache
        state.SkipWithError("sha256sum disagrees or is missing");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string out = runSha256sum();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_sha256Hex)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_sha256sum)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ThroughputReporter reporter(static_cast<double>(kSize));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatio("sha256Hex / sha256sum", reporter.throughput("BM_sha256Hex"), reporter.throughput("BM_sha256sum"), 0.9);
    std::error_code ec;
    std::filesystem::remove(dataFile(), ec);
    return 0;
}
