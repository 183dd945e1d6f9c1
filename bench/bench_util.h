// Shared by the update benchmarks: a reporter that remembers each benchmark's
// throughput so that main can print the ratio against the reference tool.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    explicit ThroughputReporter(double bytesPerIteration) : bytes_(bytesPerIteration) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.iterations > 0 && r.real_accumulated_time > 0)
                seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // MB/s of a benchmark by name prefix; 0 when it did not run.
    double throughput(const std::string& prefix) const {
        for (const auto& [name, s] : seconds_)
            if (name.rfind(prefix, 0) == 0) return bytes_ / s / 1e6;
        return 0;
    }

private:
    double bytes_;
    std::map<std::string, double> seconds_;
};

inline void printRatio(const char* what, double ours, double reference, double target) {
    if (ours <= 0 || reference <= 0) {
        std::printf("%s: not measured\n", what);
        return;
    }
    std::printf("%s: %.0f MB/s vs %.0f MB/s, ratio %.2f (target >= %.1f)\n", what, ours, reference,
                ours / reference, target);
}
