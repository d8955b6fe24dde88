// The download of an update package: streamed to the private updates folder and hashed as it
// arrives, so that a package of any size costs little memory.
#include <httplib.h>

#include <chrono>
#include <exception>
#include <optional>

#include "client/http_client.hpp"
#include "client/pages/admin/update_check.hpp"
#include "platform/atomic_file.hpp"
#include "platform/package_check.hpp"

namespace vamor::client::update {

std::string progress_text(std::uint64_t received, std::uint64_t size) {
    const std::string kb = std::to_string(received / 1024);
    // A size of 0 stands for an unknown length, and leaving here also avoids dividing by it.
    if (size == 0) return "正在下载… " + kb + " KB";
    // Both numbers round down: 1536 of 4096 bytes shows 37% and 1 KB.
    return "正在下载… " + std::to_string(received * 100 / size) + "%（" + kb + " KB）";
}

Downloaded download_package(const std::string& url, const std::function<void(const std::string&)>& progress,
                            int stall_seconds) {
    using Clock = std::chrono::steady_clock;
    const std::string origin = scheme_and_host(url);
    if (origin.empty()) throw ClientError("下载地址无效：" + url);
    std::string path = url.substr(origin.size());
    if (path.empty() || path[0] != '/') path = "/" + path;
    const std::filesystem::path file = platform::updates_dir() / platform::package_file_name(url);

    httplib::Client cli(origin);
    cli.set_connection_timeout(stall_seconds);
    cli.set_read_timeout(stall_seconds);  // per read: a stall, not the whole download
    cli.set_write_timeout(stall_seconds);
    cli.set_follow_location(true);

    // The writer and the digest are made in the response handler once the status is known, so an
    // error answer does not open the package file.
    std::optional<platform::AtomicFileWriter> out;
    std::optional<platform::Sha256> sha;
    std::exception_ptr write_error;
    std::uint64_t size = 0, received = 0;
    int status = 0;
    std::string error_body, content_type;
    Clock::time_point last_shown{}, last_data = Clock::now();
    const auto res = cli.Get(
        path, httplib::Headers{{"User-Agent", "VamorClient/1.0"}},
        [&](const httplib::Response& r) {
            status = r.status;
            content_type = r.get_header_value("Content-Type");
            if (status < 400) {
                // A missing or unreadable length gives 0, which progress_text shows without a
                // percentage and the completeness check below skips.
                size = r.has_header("Content-Length") ? std::strtoull(r.get_header_value("Content-Length").c_str(), nullptr, 10) : 0;
                // A redirect's answer comes first: each answer starts the file and the digest afresh.
                out.reset();
                out.emplace(file, 0644);
                sha.emplace();
                received = 0;
            }
            return true;
        },
        [&](const char* data, std::size_t n) {
            last_data = Clock::now();
            if (status >= 400) {
                // Keeps the beginning of an error page for err_text. One more block of up to 4096
                // bytes is added while fewer than 4096 are held, so the text stays below 8192
                // bytes however long the answer is.
                if (error_body.size() < 4096) error_body.append(data, std::min<std::size_t>(n, 4096));
                return true;
            }
            try {
                out->write(std::string_view(data, n));
                sha->update(std::string_view(data, n));
            } catch (...) {
                // The exception is kept and thrown again after Get has returned, rather than
                // passing through the HTTP library.
                write_error = std::current_exception();
                return false;  // cancels the transfer
            }
            received += n;
            if (progress && last_data - last_shown >= std::chrono::milliseconds(100)) {
                last_shown = last_data;
                progress(progress_text(received, size));
            }
            return true;
        });
    // This must come before the test of `res`: stopping the transfer also makes `res` fail, and
    // the user would read that the download was cancelled instead of why the file could not be
    // saved. Exceptions other than filesystem_error go on unchanged.
    if (write_error) {
        try {
            std::rethrow_exception(write_error);
        } catch (const std::filesystem::filesystem_error& e) {
            throw ClientError("无法保存安装包：" + file.string() + "（" + platform::write_failure_text(e.code().value()) + "）");
        }
    }
    if (!res) {
        // Time is counted from the last block received, not from the start, so a long but steady
        // download is not called stalled. With 120 s allowed, a gap from 119.95 s on counts.
        const bool stalled = Clock::now() - last_data >= std::chrono::seconds(stall_seconds) - std::chrono::milliseconds(50);
        throw_transfer_error(static_cast<int>(res.error()), url, stalled);
    }
    if (status >= 400) throw ApiError(status, err_text(status, content_type, error_body));
    if (!out || received < kMinPackageBytes) throw ClientError("下载文件无效，请改用浏览器下载");
    if (size > 0 && received != size) throw ClientError("下载不完整，请重试或改用浏览器下载");
    if (progress) progress(progress_text(received, size));
    // The file is committed only after the status, the minimum size and the announced length have
    // been checked, so an answer that fails one of them does not reach this call.
    out->commit();
    return {file, sha->finish()};
}

}  // namespace vamor::client::update
