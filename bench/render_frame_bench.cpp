// One frame as the window pays it: the cached background copied and the main screen
// drawn over it, into the back buffer and on to the window. Reported as a fraction of
// the 15 ms frame period (goal: at most 0.2, at scale 2 with the update log open too).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include "bench_util.h"

#include "core/state.h"
#include "platform/surface.h"
#include "render/frame.h"
#include "render/toolkit.h"

namespace {

void setUpState(float scale, bool logOpen) {
    resetLauncherState();
    LauncherState& s = launcherState;
    s.uiScale = scale;
    s.hitItems[PrimaryButton].rect = {48, 428, 196, 46};
    s.hitItems[LogButton].rect = {256, 428, 136, 46};
    s.hitItems[ShortcutCheckbox].rect = {48, 534, 230, 22};
    s.hitItems[MinimizeButton].rect = {1030, 16, 32, 32};
    s.hitItems[CloseButton].rect = {1070, 16, 32, 32};
    s.logPanelRect = {498, 66, 594, 566};
    s.installDir = u"/home/spieler/.local/share/Programs/Wendlorf-Simulator";
    s.statusText = u"Keine Verbindung zum Server";
    s.connectionState = ConnectionState::Offline;
    s.logOpen = logOpen;
    s.logAnim = logOpen ? 1.0f : 0.0f;
    // A running download: the busiest main screen without the log.
    s.jobKind = JobKind::InstallOrUpdate;
    s.job.phase = JobPhase::Downloading;
    s.job.bytesTotal = 11100000;
    s.job.bytesDone = 6243750;
    s.busPosition = s.shownProgress = 0.45f;
}

void frame(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    const bool logOpen = state.range(1) != 0;
    setUpState(scale, logOpen);
    loadBackgroundImage();
    const int w = static_cast<int>(1120 * scale), h = static_cast<int>(660 * scale);
    // The window's surface, as the draw signal hands it over.
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(window);
    paintFrame(cr, w, h);  // builds the back buffer and the background cache once
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        launcherState.animClock += 0.015f;
        paintFrame(cr, w, h);
        cairo_surface_flush(window);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["of_15ms_frame"] = seconds / static_cast<double>(state.iterations()) / 0.015;
    releaseFrameResources();
    cairo_destroy(cr);
    cairo_surface_destroy(window);
}

BENCHMARK(frame)
    ->ArgNames({"scale%", "log"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    platform::startGraphics();
    createFonts();
    initializeInterleaved(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [args, key, what] :
         {std::tuple{"scale%:200/log:1", "frame-2-log", "one frame at scale 2, update log open / 15 ms"},
          std::tuple{"scale%:200/log:0", "frame-2", "one frame at scale 2 / 15 ms"},
          std::tuple{"scale%:100/log:1", "frame-1-log", "one frame at scale 1, update log open / 15 ms"},
          std::tuple{"scale%:100/log:0", "frame-1", "one frame at scale 1 / 15 ms"}}) {
        const std::string name = std::string("frame/") + args;
        const double t = reporter.median(name);
        char detail[64] = "";
        if (t > 0) std::snprintf(detail, sizeof detail, "%.2f ms, median of %zu", t * 1e3, reporter.repetitions(name));
        printFigure(key, what, t > 0 ? t / 0.015 : -1, 0.2, true, detail);
    }
    return 0;
}
