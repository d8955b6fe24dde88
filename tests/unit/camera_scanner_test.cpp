// The camera and scanner layers on a machine without devices, and with stand-in programs for
// ffmpeg and scanimage: what each reports, that arguments arrive as a list (a file name with
// blanks and quotes stays one argument), and that the time limit holds.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/camera.hpp"
#include "platform/run_program.hpp"
#include "platform/scanner.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

namespace fs = std::filesystem;

// An executable stand-in program with the given script body.
std::string program(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), 0755);
    return p.string();
}

constexpr const char* kNoCamera = "本机无可用摄像头，或缺少拍照组件（可安装摄像头驱动后重试）";

TEST(RunProgram, ArgumentsStayWholeAndTheLimitHolds) {
    test::TempDir dir;
    const std::string echo = program(dir.path(), "echo-args", "for a in \"$@\"; do echo \"[$a]\"; done; echo oops >&2; exit 3");
    const auto run = platform::run_program({echo, "a b", "'; rm -rf /", "$(x)"}, 10);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, "[a b]\n['; rm -rf /]\n[$(x)]\n");
    EXPECT_EQ(run.err, "oops\n");
    const auto slow = platform::run_program({program(dir.path(), "slow", "sleep 30")}, 0.3);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_FALSE(platform::run_program({"no-such-program-vamor"}, 1).started);
}

TEST(Camera, ReportsNoCameraCleanlyAndUsesFfmpegWhenItWorks) {
    test::TempDir dir;
    const fs::path jpeg = dir.path() / "vamor_cam_1.jpg";
    const struct {
        const char* ffmpeg_body;  // nullptr: no ffmpeg on the machine
        bool ok;
        std::vector<std::string> failures;
    } cases[] = {
        {nullptr, false, {"v4l2 capture fail: 未检测到可用摄像头"}},
        {"echo 'Cannot open video device /dev/video0' >&2; exit 1", false,
         {"v4l2 capture fail: 未检测到可用摄像头", "ffmpeg capture fail: Cannot open video device /dev/video0"}},
        {"exit 1", false, {"v4l2 capture fail: 未检测到可用摄像头", "ffmpeg capture fail: ffmpeg 失败"}},
        // The last argument is the capture file.
        {"for a in \"$@\"; do f=$a; done; printf 'JPEG' > \"$f\"", true, {"v4l2 capture fail: 未检测到可用摄像头"}},
    };
    for (const auto& c : cases) {
        platform::CameraSources sources{.devices = {dir.path() / "video0"},
                                        .ffmpeg = c.ffmpeg_body ? program(dir.path(), "ffmpeg", c.ffmpeg_body)
                                                                : (dir.path() / "no-ffmpeg").string(),
                                        .ffmpeg_limit_seconds = 10};
        const auto capture = platform::capture_frame(jpeg, sources);
        EXPECT_EQ(capture.ok, c.ok) << (c.ffmpeg_body ? c.ffmpeg_body : "-");
        EXPECT_EQ(capture.failures, c.failures);
        EXPECT_EQ(capture.error, c.ok ? "" : kNoCamera);
        EXPECT_EQ(fs::exists(jpeg), c.ok);
        fs::remove(jpeg);
    }
}

TEST(Scanner, ReportsNoScannerCleanlyAndReturnsTheScannedFile) {
    test::TempDir dir;
    const struct {
        const char* body;  // nullptr: no scanimage on the machine
        const char* error;
    } cases[] = {
        {nullptr, "未检测到扫描仪"},
        {"echo 'scanimage: no SANE devices found' >&2; exit 1", "未检测到扫描仪"},
        {"echo 'scanimage: open of device x failed: Device busy' >&2; exit 1", "scanimage: open of device x failed: Device busy"},
        {"exit 0", "扫描失败"},  // ends well but writes nothing
        {"sleep 30", "扫描超时"},
        {"printf 'JPEG' > \"$3\"", ""},
    };
    for (const auto& c : cases) {
        const std::string prog = c.body ? program(dir.path(), "scanimage", c.body) : (dir.path() / "none").string();
        const auto scan = platform::scan_page(prog, 0.5);
        EXPECT_EQ(scan.error, c.error) << (c.body ? c.body : "-");
        EXPECT_EQ(scan.file.has_value(), !*c.error);
        if (scan.file) {
            EXPECT_EQ(std::ifstream(*scan.file).rdbuf() ? fs::file_size(*scan.file) : 0u, 4u);
            fs::remove(*scan.file);
        }
    }
}

}  // namespace
}  // namespace vamor
