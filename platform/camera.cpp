/*
 * Takes one picture and leaves it as a JPEG at the caller's path. capture_frame picks the first
 * device that exists and tries it through V4L2; a throw there becomes a line in failures, and
 * ffmpeg is tried next. Inside capture_v4l2 the order is fixed: check the device, set the format,
 * request, map and queue the buffers, start the stream, then take frames. Small guard structs undo
 * these steps in reverse on return or throw.
 */
#include "platform/camera.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/text.hpp"
#include "platform/run_program.hpp"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace vamor::platform {
namespace {

constexpr const char* kNoCamera = "未检测到可用摄像头";

// A signal can interrupt the call before it has done anything, so EINTR means try again, not a
// camera failure.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// MAP_FAILED marks an unused slot, since mmap reports failure with it and not with null. When a
// step throws halfway, the slots not yet mapped are left alone.
struct Mapping {
    void* start = MAP_FAILED;
    std::size_t length = 0;
    ~Mapping() {
        if (start != MAP_FAILED) munmap(start, length);
    }
};

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// YUYV 4:2:2 to packed RGB.
std::vector<std::uint8_t> yuyv_to_rgb(const std::uint8_t* p, std::size_t bytes, int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // The smaller of the two bounds the loop, so a short frame is not read past its end and a long
    // one does not write past rgb. A 640x480 picture has 153600 groups of four bytes; pixels that
    // a short frame lacks stay black.
    const std::size_t pairs = std::min(bytes / 4, static_cast<std::size_t>(width) * height / 2);
    for (std::size_t i = 0; i < pairs; ++i) {
        // Four bytes hold two pixels: each has its own brightness, and both share u and v, which
        // are centred on 0 by taking off 128.
        const int y0 = p[4 * i], u = p[4 * i + 1] - 128, y1 = p[4 * i + 2], v = p[4 * i + 3] - 128;
        for (int k = 0; k < 2; ++k) {
            const int y = k ? y1 : y0;
            std::uint8_t* o = &rgb[(2 * i + k) * 3];
            // Factors are in thousandths to stay with integers. For y = 100, u = 0, v = 50 this
            // gives red 170, green 65 and blue 100. With y = 250 red would be 320, which is why
            // each value is clamped.
            o[0] = clamp8(y + (1402 * v) / 1000);
            o[1] = clamp8(y - (344 * u + 714 * v) / 1000);
            o[2] = clamp8(y + (1772 * u) / 1000);
        }
    }
    return rgb;
}

void write_jpeg(const std::filesystem::path& jpeg, const std::uint8_t* rgb, int width, int height, int channels) {
    if (!stbi_write_jpg(jpeg.c_str(), width, height, channels, rgb, 90)) throw std::runtime_error("写入照片失败");
}

// One frame of `device` through memory-mapped streaming; throws with the reason.
void capture_v4l2(const std::filesystem::path& device, const std::filesystem::path& jpeg) {
    Fd f;
    // Non-blocking, so that the waiting is done in select with its time limit and not in
    // VIDIOC_DQBUF, which could wait without end.
    f.fd = open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) throw std::runtime_error(kNoCamera);
    v4l2_capability cap{};
    if (xioctl(f.fd, VIDIOC_QUERYCAP, &cap) != 0 || !(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) ||
        !(cap.capabilities & V4L2_CAP_STREAMING))
        throw std::runtime_error(kNoCamera);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = 640;
    fmt.fmt.pix.height = 480;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    bool set = false;
    for (const auto pixel : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
        fmt.fmt.pix.pixelformat = pixel;
        // A driver may accept the call yet put another format into fmt, so the answer is compared
        // with the request. It may change the size as well; the code below therefore reads width
        // and height from fmt and not 640 and 480.
        if (xioctl(f.fd, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == pixel) {
            set = true;
            break;
        }
    }
    if (!set) throw std::runtime_error("摄像头不支持的图像格式");
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(f.fd, VIDIOC_REQBUFS, &req) != 0 || req.count < 1) throw std::runtime_error("摄像头缓冲区申请失败");
    // The driver may grant another number than the 2 requested. buf.index later picks from maps,
    // so its size must follow the number granted.
    std::vector<Mapping> maps(req.count);
    for (unsigned i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(f.fd, VIDIOC_QUERYBUF, &buf) != 0) throw std::runtime_error("摄像头缓冲区读取失败");
        maps[i].length = buf.length;
        maps[i].start = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, buf.m.offset);
        if (maps[i].start == MAP_FAILED) throw std::runtime_error("摄像头缓冲区映射失败");
        // The driver fills only queued buffers, so each one is handed over before the stream
        // starts.
        if (xioctl(f.fd, VIDIOC_QBUF, &buf) != 0) throw std::runtime_error("摄像头缓冲区排队失败");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(f.fd, VIDIOC_STREAMON, &type) != 0) throw std::runtime_error("摄像头取景失败");
    // Declared after f and maps and so destroyed before them: the stream stops while the buffers
    // are still mapped and the device is open.
    struct StreamOff {
        int fd;
        ~StreamOff() {
            v4l2_buf_type t = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd, VIDIOC_STREAMOFF, &t);
        }
    } stream_off{f.fd};
    // The first frames of many cameras are dark while the exposure settles: the fourth is kept.
    for (int frame = 0; frame < 4; ++frame) {
        // select changes both the set and the time left, so they are built again for each frame;
        // the 5 seconds apply to one frame, not to all four.
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(f.fd, &fds);
        timeval tv{5, 0};
        if (select(f.fd + 1, &fds, nullptr, nullptr, &tv) <= 0) throw std::runtime_error("摄像头取景超时");
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(f.fd, VIDIOC_DQBUF, &buf) != 0) throw std::runtime_error("摄像头取景失败");
        if (frame == 3) {
            // Between VIDIOC_DQBUF and VIDIOC_QBUF the buffer belongs to this program. The picture
            // must be written before the buffer goes back, or the driver could overwrite it.
            const auto* data = static_cast<const std::uint8_t*>(maps[buf.index].start);
            const int w = static_cast<int>(fmt.fmt.pix.width), h = static_cast<int>(fmt.fmt.pix.height);
            if (fmt.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV) {
                const auto rgb = yuyv_to_rgb(data, buf.bytesused, w, h);
                write_jpeg(jpeg, rgb.data(), w, h, 3);
            } else {
                // A camera's JPEG frame is decoded and written again so the file is a complete JPEG.
                int dw = 0, dh = 0, n = 0;
                // Asking for 3 channels gives RGB whatever the frame holds. The size is taken from
                // the decoded picture, not from fmt.
                std::uint8_t* rgb = stbi_load_from_memory(data, static_cast<int>(buf.bytesused), &dw, &dh, &n, 3);
                if (!rgb) throw std::runtime_error("摄像头取景失败（图像无法解码）");
                struct Free {
                    std::uint8_t* p;
                    ~Free() { stbi_image_free(p); }
                } hold{rgb};
                write_jpeg(jpeg, rgb, dw, dh, 3);
            }
        }
        // Handing the buffer back matters only while more frames are needed; after frame 3 the
        // picture is already written, so a failure is ignored.
        if (xioctl(f.fd, VIDIOC_QBUF, &buf) != 0 && frame < 3) throw std::runtime_error("摄像头取景失败");
    }
}

// Guards against a writer that reports success but leaves no file or an empty one.
bool non_empty(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && std::filesystem::file_size(p, ec) > 0;
}

}  // namespace

CameraSources default_camera_sources() {
    CameraSources s;
    for (int i = 0; i < 10; ++i) s.devices.push_back("/dev/video" + std::to_string(i));
    return s;
}

CameraCapture capture_frame(const std::filesystem::path& jpeg, const CameraSources& sources) {
    CameraCapture c;
    std::string v4l2_error = kNoCamera;
    std::filesystem::path device;
    for (const auto& d : sources.devices) {
        std::error_code ec;
        if (std::filesystem::exists(d, ec)) {
            device = d;
            break;
        }
    }
    try {
        // Thrown into the handler below, so that a missing device is logged like a failed one and
        // ffmpeg still gets its turn.
        if (device.empty()) throw std::runtime_error(kNoCamera);
        capture_v4l2(device, jpeg);
        if (non_empty(jpeg)) {
            c.ok = true;
            return c;
        }
        throw std::runtime_error("摄像头取景失败");
    } catch (const std::exception& e) {
        c.failures.push_back(std::string("v4l2 capture fail: ") + e.what());
    }
    if (find_program(sources.ffmpeg)) {
        const std::string input = device.empty() ? std::string("/dev/video0") : device.string();
        // The -y lets ffmpeg replace a file that the first attempt may have left, instead of
        // asking.
        const ProgramRun run = run_program({sources.ffmpeg, "-y", "-f", "v4l2", "-i", input, "-frames:v", "1", jpeg.string()},
                                           sources.ffmpeg_limit_seconds);
        if (run.started && run.exit_code == 0 && non_empty(jpeg)) {
            c.ok = true;
            return c;
        }
        const std::string err = trim(run.err);
        // What ffmpeg wrote to its error output is preferred; the fixed texts are used only when
        // it wrote nothing.
        c.failures.push_back("ffmpeg capture fail: " +
                             (err.empty() ? std::string(run.timed_out ? "ffmpeg 超时" : "ffmpeg 失败") : u8_truncate(err, 200)));
    }
    // Removes what a failed attempt may have written. An error here is ignored, as the call has
    // failed already.
    std::error_code ec;
    std::filesystem::remove(jpeg, ec);
    c.error = "本机无可用摄像头，或缺少拍照组件（可安装摄像头驱动后重试）";
    return c;
}

}  // namespace vamor::platform
