/*
 * Scans one page by running an outside program that writes into a temporary JPEG file made
 * beforehand. scan_page returns either that file, which is then the caller's to remove, or an
 * error text drawn from the time-out, the program's messages or an exception.
 */
#include "platform/scanner.hpp"

#include <stdlib.h>
#include <unistd.h>

#include "common/text.hpp"
#include "platform/run_program.hpp"

namespace vamor::platform {
namespace {

constexpr const char* kNoScanner = "未检测到扫描仪";

// A fresh, empty file name in the system temporary folder, ending in ".jpg".
std::filesystem::path fresh_jpeg() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vamor_scan_XXXXXX.jpg").string();
    // The 4 is the length of ".jpg", which mkstemps leaves alone while it replaces the six X
    // before it.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) throw std::runtime_error("无法创建临时文件");
    close(fd);
    return pattern;
}

}  // namespace

ScanOutcome scan_page(const std::string& program, double limit_seconds) {
    ScanOutcome outcome;
    try {
        if (!find_program(program)) {
            outcome.error = kNoScanner;
            return outcome;
        }
        const std::filesystem::path file = fresh_jpeg();
        const ProgramRun run = run_program({program, "--format=jpeg", "--output-file", file.string()}, limit_seconds);
        std::error_code ec;
        // The file exists with 0 bytes before the scan, so exit status 0 alone does not prove a
        // page. When file_size fails it returns a huge value, which passes "> 0"; only ec shows
        // the failure.
        if (run.started && run.exit_code == 0 && std::filesystem::file_size(file, ec) > 0 && !ec) {
            outcome.file = file;
            return outcome;
        }
        std::filesystem::remove(file, ec);
        const std::string err = trim(run.err), out = trim(run.out);
        if (run.timed_out)
            outcome.error = "扫描超时";
        else if (err.find("no SANE devices found") != std::string::npos)
            outcome.error = kNoScanner;
        else
            outcome.error = !err.empty() ? u8_truncate(err, 300) : !out.empty() ? u8_truncate(out, 300) : "扫描失败";
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

}  // namespace vamor::platform
