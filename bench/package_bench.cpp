// Unpacking a 200 MiB game, on the decoder's own number of threads and on one, against
// the floor of the same work done directly on one thread (wimlib's raw LZMS decompression
// of the same blocks plus one SHA-256 pass over the output), and the publisher tool's
// compression at its default settings.
//   cmake --build DIR --target package_bench && DIR/package_bench
#include <benchmark/benchmark.h>
#include <wimlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_util.h"
#include "install/lzms_buffer.h"
#include "install/lzms_buffer_testing.h"
#include "install/package.h"
#include "tools/publish/packer.h"
#include "update/download.h"

namespace {

constexpr size_t kGameSize = size_t{200} << 20;

using Clock = std::chrono::steady_clock;

// Executable-like bytes: runs from a vocabulary of short code and text pieces, zero
// padding, and now and then a stretch of noise (packed resources).
std::vector<uint8_t> makeGame(size_t n) {
    std::mt19937_64 rng(42);
    std::vector<std::vector<uint8_t>> words(4096);
    for (auto& w : words) {
        w.resize(2 + rng() % 10);
        for (auto& b : w) b = static_cast<uint8_t>(rng() % 96 + (rng() % 4 == 0 ? 0 : 32));
    }
    std::vector<uint8_t> g;
    g.reserve(n + 4096);
    while (g.size() < n) {
        const uint64_t r = rng();
        if (r % 100 == 0) {
            for (int i = 0; i < 256; ++i) g.push_back(static_cast<uint8_t>(rng()));
        } else if (r % 100 == 1) {
            g.insert(g.end(), 64 + r % 512, 0);
        } else {
            const auto& w = words[(r >> 8) % (r % 3 == 0 ? words.size() : 256)];
            g.insert(g.end(), w.begin(), w.end());
        }
    }
    g.resize(n);
    return g;
}

struct Shared {
    std::vector<uint8_t> game;
    std::vector<uint8_t> package;
    std::string digest;
    double packSeconds = 0;
};

Shared& shared() {
    static Shared s = [] {
        Shared x;
        x.game = makeGame(kGameSize);
        x.digest = sha256Hex(x.game.data(), x.game.size());
        std::string error;
        const auto t0 = Clock::now();
        if (!publish::makePackage(x.game.data(), x.game.size(), publish::PackOptions{}, x.package, error)) {
            std::fprintf(stderr, "pack failed: %s\n", error.c_str());
            std::abort();
        }
        x.packSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return x;
    }();
    return s;
}

uint64_t le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void BM_Pack(benchmark::State& state) {
    Shared& s = shared();  // packs once, timed in there
    for (auto _ : state) state.SetIterationTime(s.packSeconds);
    state.counters["ratio"] = static_cast<double>(s.package.size()) / s.game.size();
    state.counters["MB/s"] = s.game.size() / s.packSeconds / 1e6;
}

// As in the install job: a new buffer each time, of the type the job uses. threads: the
// most the decoder may use (0: its own choice, min(hardware threads, 8)).
void unpack(benchmark::State& state, unsigned threads) {
    Shared& s = shared();
    setDecodeThreadsForTests(threads);
    for (auto _ : state) {
        GameBytes out;
        const auto t0 = Clock::now();
        const bool ok = static_cast<bool>(unpackPackage(s.package.data(), s.package.size(), out, s.digest));
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) state.SkipWithError("unpackPackage failed");
        state.SetIterationTime(t);
    }
    setDecodeThreadsForTests(0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.game.size()));
}

void BM_UnpackPackage(benchmark::State& state) { unpack(state, 0); }
void BM_UnpackPackageOneThread(benchmark::State& state) { unpack(state, 1); }

// The same blocks on one thread straight into a buffer that is already there, then one
// hash.
void BM_Floor(benchmark::State& state) {
    Shared& s = shared();
    const uint8_t* c = s.package.data() + kPackageHeaderSize;
    const size_t total = le(c + 8, 8), block = le(c + 16, 8);
    std::vector<uint8_t> out(total, 1);
    wimlib_decompressor* d = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, std::min(block, total), &d) != 0) {
        state.SkipWithError("no decompressor");
        return;
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        size_t pos = 24, done = 0;
        bool ok = true;
        while (done < total) {
            const size_t n = std::min(block, total - done);
            const size_t stored = le(c + pos, 4);
            pos += 4;
            if (stored == n)
                std::memcpy(out.data() + done, c + pos, n);
            else
                ok = ok && wimlib_decompress(c + pos, stored, out.data() + done, n, d) == 0;
            pos += stored;
            done += n;
        }
        ok = ok && sha256Hex(out.data(), out.size()) == s.digest;
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) state.SkipWithError("floor decode failed");
        state.SetIterationTime(t);
    }
    wimlib_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.game.size()));
}

BENCHMARK(BM_Pack)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Repetitions interleaved at random, so that all three see the same machine.
BENCHMARK(BM_Floor)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackPackage)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackPackageOneThread)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    shared();  // packs before anything is timed
    initializeInterleaved(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const Shared& s = shared();
    std::printf("\npackage of %zu MiB: %zu bytes (ratio %.3f), packed in %.2f s (%.1f MB/s)\n",
                s.game.size() >> 20, s.package.size(), static_cast<double>(s.package.size()) / s.game.size(),
                s.packSeconds, s.game.size() / s.packSeconds / 1e6);
    const double floor = reporter.median("BM_Floor");
    const unsigned hw = std::thread::hardware_concurrency();
    const unsigned threads = std::min(hw == 0 ? 1u : hw, 8u);
    for (const auto& [name, key, goal] : {std::tuple{"BM_UnpackPackage", "unpack", 0.35},
                                          std::tuple{"BM_UnpackPackageOneThread", "unpack-1", 1.05}}) {
        const double t = reporter.median(name);
        char what[128], detail[128] = "";
        const unsigned n = std::string_view(key) == "unpack" ? threads : 1;
        std::snprintf(what, sizeof what, "unpackPackage of 200 MiB on %u thread%s / one-thread wimlib + SHA-256 (time)",
                      n, n == 1 ? "" : "s");
        if (t > 0 && floor > 0)
            std::snprintf(detail, sizeof detail, "%.1f ms vs %.1f ms, medians of %zu", t * 1e3, floor * 1e3,
                          reporter.repetitions(name));
        printFigure(key, what, t > 0 && floor > 0 ? t / floor : -1, goal, true, detail);
    }
    return 0;
}
