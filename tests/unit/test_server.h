// The fault-injecting HTTP server of tests/support/http_server.py, for unit tests.
//
// Linux: the first use starts one server per test program (plain HTTP, a TLS listener
// with a self-signed certificate, a forward proxy, a temporary folder as its root) and
// stops it when the program ends. Windows (under Wine): the test program cannot start Python,
// so ctest starts the server as a fixture and names its port file and root in
// WL_TEST_HTTP_PORT_FILE and WL_TEST_HTTP_ROOT (see cmake/update.cmake); without them
// the network tests skip.
//
//   testutil::TestServer& server = testutil::TestServer::shared();
//   WL_REQUIRE_TEST_SERVER(server);
//   httpGet(server.url("/_gen-100"), ...);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef WL_HAS_POSIX
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "update/http.h"

namespace testutil {

// The bytes the server's _gen-SIZE directive sends: byte i is i % 251.
inline std::vector<uint8_t> generatedBytes(size_t size, size_t from = 0) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((from + i) % 251);
    return v;
}

inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class TestServer {
public:
    static TestServer& shared() {
        static TestServer server;
        return server;
    }

    bool available() const { return port_ != 0; }
    const std::string& problem() const { return problem_; }
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    // The proxy's port, 0 when the server runs without one (under Wine).
    uint16_t proxyPort() const { return proxyPort_; }
    // The TLS listener's certificate (PEM), valid for 127.0.0.1 and updates.wendlorf.test.
    const std::string& certificateFile() const { return certificate_; }
    // The folder the server serves files from.
    const std::filesystem::path& root() const { return root_; }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::u16string url(const std::string& path) const { return u16(base() + path); }
    std::u16string tlsUrl(const std::string& path) const {
        return u16("https://127.0.0.1:" + std::to_string(tlsPort_) + path);
    }

    // Asks the server itself, through httpGet, for a plain-text answer (counters).
    std::string ask(const std::string& path) const {
        std::vector<uint8_t> body;
        if (!httpGet(url(path), 1 << 20, body, ProgressCallback())) return "<no answer>";
        return std::string(body.begin(), body.end());
    }
    int count(const std::string& key) const { return std::atoi(ask("/_count-" + key).c_str()); }
    // How many connections carried the requests counted under key.
    int connections(const std::string& key) const { return std::atoi(ask("/_conns-" + key).c_str()); }
    // The most bodies under key the server was sending at once.
    int peak(const std::string& key) const { return std::atoi(ask("/_peak-" + key).c_str()); }
    // The body bytes sent to the requests counted under key.
    uint64_t sent(const std::string& key) const { return std::strtoull(ask("/_sent-" + key).c_str(), nullptr, 10); }
    std::string lastPath(const std::string& key) const { return ask("/_last-" + key); }
    // Every path counted under key, in order of arrival.
    std::vector<std::string> paths(const std::string& key) const {
        std::vector<std::string> out;
        std::istringstream in(ask("/_paths-" + key));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // A key no other test program sharing the server has used.
    static std::string uniqueKey(const std::string& stem) {
        static int n = 0;
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        return stem + std::to_string(stamp % 1000000007) + "x" + std::to_string(n++);
    }

    ~TestServer() {
#ifdef WL_HAS_POSIX
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        if (!ownRoot_.empty()) std::filesystem::remove_all(ownRoot_, ec);
#endif
    }

private:
    TestServer() {
        const char* portFile = std::getenv("WL_TEST_HTTP_PORT_FILE");
        const char* root = std::getenv("WL_TEST_HTTP_ROOT");
        if (portFile && *portFile && root && *root) {
            root_ = root;
            readPorts(portFile);
            if (!available()) problem_ = std::string("no ports in ") + portFile;
            return;
        }
#ifndef WL_HAS_POSIX
        problem_ = "no test server: run this test through ctest, which starts one";
#else
        start();
#endif
    }

    bool readPorts(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("http=", 0) == 0) port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
            if (line.rfind("https=", 0) == 0) tlsPort_ = static_cast<uint16_t>(std::atoi(line.c_str() + 6));
            if (line.rfind("proxy=", 0) == 0) proxyPort_ = static_cast<uint16_t>(std::atoi(line.c_str() + 6));
            if (line.rfind("cert=", 0) == 0) certificate_ = line.substr(5);
        }
        return port_ != 0;
    }

#ifdef WL_HAS_POSIX
    void start() {
        // Loopback transfers must not go to a proxy named in the environment.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        ownRoot_ = std::filesystem::temp_directory_path() /
                   ("wl-http-" + std::to_string(getpid()) + "-" + std::to_string(stamp));
        std::filesystem::create_directories(ownRoot_ / "root");
        root_ = ownRoot_ / "root";
        std::string portFile = (ownRoot_ / "ports").string();
        std::string script = std::string(WL_SOURCE_DIR) + "/tests/support/http_server.py";
        std::string rootArg = root_.string();
        std::vector<std::string> args = {"python3", script, "--root", rootArg, "--tls", "--proxy",
                                         "--port-file", portFile, "--exit-with-parent",
                                         "--max-seconds", "1800"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
            problem_ = "cannot start python3";
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ == 0) return;
        for (int i = 0; i < 300 && !readPorts(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!available()) problem_ = "the test server did not start";
    }
    pid_t pid_ = 0;
    std::filesystem::path ownRoot_;
#endif

    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    uint16_t proxyPort_ = 0;
    std::string certificate_;
    std::filesystem::path root_;
    std::string problem_;
};

}  // namespace testutil

// A POSIX test program starts its own server, so a missing one is a failure there;
// elsewhere (Windows, under Wine) the server comes from ctest, and a test run outside
// ctest skips.
#ifndef WL_HAS_POSIX
#define WL_REQUIRE_TEST_SERVER(server) \
    if (!(server).available()) GTEST_SKIP() << (server).problem()
#else
#define WL_REQUIRE_TEST_SERVER(server) ASSERT_TRUE((server).available()) << (server).problem()
#endif
