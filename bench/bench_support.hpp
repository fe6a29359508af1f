#pragma once
// What the benchmarks share: a temporary folder for their databases and a
// loopback server that answers every send "OK 1001".
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace benchsupport {

// A new folder under the temporary one, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torpedo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Answers GET /api/enviasms/ with "OK 1001", on a loopback port of its own.
class OkServer {
public:
    OkServer() {
        server_.Get("/api/enviasms/",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("OK 1001", "text/html"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~OkServer() {
        server_.stop();
        thread_.join();
    }
    OkServer(const OkServer&) = delete;
    OkServer& operator=(const OkServer&) = delete;
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace benchsupport
