// A relay on a loopback port in front of the real service: it passes every request on as it came
// and the answer back, except for paths the test slows down, holds back or fails, and counts the
// requests per path. The client is pointed at the relay to see slow and failing answers of a real service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace vamor::client::tk::test {

class TestRelay {
public:
    explicit TestRelay(int service_port) : service_port_(service_port) {
        const auto pass = [this](const httplib::Request& req, httplib::Response& res) { relay(req, res); };
        server_.Get(".*", pass);
        server_.Post(".*", pass);
        server_.Put(".*", pass);
        server_.Delete(".*", pass);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestRelay() {
        {
            const std::lock_guard lock(mutex_);
            holds_.clear();
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers of `path` wait `ms` milliseconds before they are passed back (0: at once again): the
    // service answers at once, the client hears it late.
    void delay(const std::string& path, int ms) {
        const std::lock_guard lock(mutex_);
        delays_[path] = ms;
    }
    // Of the requests of `path` from now on, the first `pass` are passed on; the later ones wait,
    // unanswered, until release(path).
    void hold(const std::string& path, int pass) {
        const std::lock_guard lock(mutex_);
        holds_[path] = pass;
    }
    void release(const std::string& path) {
        {
            const std::lock_guard lock(mutex_);
            holds_.erase(path);
        }
        released_.notify_all();
    }
    // Requests of `path` are answered with `status` and {"detail": detail} (status 0: passed on again).
    void fail(const std::string& path, int status, const std::string& detail) {
        const std::lock_guard lock(mutex_);
        if (status == 0)
            failures_.erase(path);
        else
            failures_[path] = {status, detail};
    }
    // How many requests of `path` arrived so far.
    int count(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    void relay(const httplib::Request& req, httplib::Response& res) {
        int wait = 0;
        std::pair<int, std::string> failure{0, {}};
        {
            std::unique_lock lock(mutex_);
            ++counts_[req.path];
            if (const auto it = holds_.find(req.path); it != holds_.end() && it->second-- <= 0)
                released_.wait(lock, [&] { return !holds_.contains(req.path); });
            if (const auto it = delays_.find(req.path); it != delays_.end()) wait = it->second;
            if (const auto it = failures_.find(req.path); it != failures_.end()) failure = it->second;
        }
        const auto late = [wait] {
            if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        };
        if (failure.first) {
            late();
            res.status = failure.first;
            res.set_content(nlohmann::json{{"detail", failure.second}}.dump(), "application/json");
            return;
        }
        httplib::Client service("127.0.0.1", service_port_);
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers)
            if (name == "Authorization" || name == "Content-Type" || name == "X-Portal-Unlock") headers.emplace(name, value);
        std::string target = req.path;
        if (!req.params.empty()) target += "?" + httplib::detail::params_to_query_str(req.params);
        const std::string type = req.get_header_value("Content-Type");
        httplib::Result r = req.method == "GET"    ? service.Get(target, headers)
                            : req.method == "POST" ? service.Post(target, headers, req.body, type)
                            : req.method == "PUT"  ? service.Put(target, headers, req.body, type)
                                                   : service.Delete(target, headers);
        late();
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        res.set_content(r->body, r->get_header_value("Content-Type"));
    }

    int service_port_;
    int port_ = 0;
    httplib::Server server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, int> delays_, counts_, holds_;
    std::map<std::string, std::pair<int, std::string>> failures_;
};

}  // namespace vamor::client::tk::test
