// One still frame from a camera, saved as a JPEG: first straight from the first V4L2 capture
// device, then through the `ffmpeg` program when it is on PATH. Without a camera it reports that
// none is available; nothing here goes through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vamor::platform {

struct CameraSources {
    std::vector<std::filesystem::path> devices;  // V4L2 devices tried in order
    std::string ffmpeg = "ffmpeg";               // program name or path; skipped when not found
    double ffmpeg_limit_seconds = 20;
};
// /dev/video0 … /dev/video9 and ffmpeg with its 20 s limit.
CameraSources default_camera_sources();

struct CameraCapture {
    bool ok = false;
    std::string error;                  // shown to the user when !ok
    std::vector<std::string> failures;  // "v4l2 capture fail: …", "ffmpeg capture fail: …" for the log
};

// Captures one frame into `jpeg` (quality 90). Never throws.
CameraCapture capture_frame(const std::filesystem::path& jpeg, const CameraSources& sources = default_camera_sources());

}  // namespace vamor::platform
