// Shared by the benchmarks: a reporter that keeps the seconds of every repetition of each
// benchmark, so that main can compare medians against the reference tool, and the
// "figure:" lines that scripts/bench.sh gathers into its table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0 && r.real_accumulated_time > 0)
                seconds_[key(r)].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A benchmark by its function name, followed by "/" and its arguments if it has any
    // ("frame/scale%:200/log:1").
    static std::string key(const Run& r) {
        return r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
    }
    // Median seconds per iteration over the repetitions of a benchmark; 0 when it did
    // not run.
    double median(const std::string& name) const {
        auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    size_t repetitions(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0 : it->second.size();
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

// One line of scripts/bench.sh's table: "figure: KEY | WHAT | VALUE | GOAL | VERDICT".
// atMost: the goal is an upper bound (else a lower one). value < 0: not measured.
inline void printFigure(const char* key, const std::string& what, double value, double goal, bool atMost,
                        const std::string& detail = {}) {
    char v[32] = "not measured";
    if (value >= 0) std::snprintf(v, sizeof v, "%.3f", value);
    const bool ok = value >= 0 && (atMost ? value <= goal : value >= goal);
    std::printf("figure: %s | %s | %s | %s %.2f | %s%s%s\n", key, what.c_str(), v, atMost ? "<=" : ">=", goal,
                value < 0 ? "-" : ok ? "ok" : "MISSED", detail.empty() ? "" : " | ", detail.c_str());
    std::fflush(stdout);
}

// Random interleaving of the repetitions, so that a benchmark and its floor see the same
// machine even while other work comes and goes on it.
inline void initializeInterleaved(int& argc, char**& argv) {
    static std::vector<char*> args;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}
