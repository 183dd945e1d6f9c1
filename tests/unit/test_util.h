// Helpers shared by the unit tests: real temporary folders and files.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base/product.h"
#include "core/reports.h"
#include "core/state.h"
#include "install/job.h"
#include "platform/paths.h"
#include "update/server_address.h"

namespace testutil {

// The jobs as their thread runs them, on this one: the job writes the state's progress
// and its end is handed to the state as the window would see it.
inline void installNow(std::u16string installDir, bool wantDesktopShortcut, bool noRegistry, Manifest manifest,
                       platform::HttpSession* session = nullptr) {
    reportJobOutcome(runInstallJob(launcherState.job, std::move(installDir), wantDesktopShortcut, noRegistry,
                                   std::move(manifest), session));
}
inline void uninstallNow(std::u16string installDir, bool noRegistry) {
    reportJobOutcome(runUninstallJob(launcherState.job, std::move(installDir), noRegistry));
}

// A fresh folder below the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("wl-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // The folder as the core sees paths.
    std::u16string wide() const { return path_.u16string(); }
    std::u16string wide(const std::u16string& name) const { return wide() + platform::kPathSep + name; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Resets the launcher state around each test that touches it.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override { resetLauncherState(); }
    void TearDown() override { resetLauncherState(); }
};

}  // namespace testutil
