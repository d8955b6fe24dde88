// yibao_host.log: one entry per call, appended, without a time stamp; a failure to write is
// ignored (the log never stops the host).
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace vamor::insurance_host {

class HostLog {
public:
    explicit HostLog(std::filesystem::path file) : file_(std::move(file)) {}
    // Appends `message` without trailing white space, followed by CR LF. Any thread.
    void write(std::string_view message) noexcept;

private:
    std::mutex mutex_;
    std::filesystem::path file_;
};

}  // namespace vamor::insurance_host
