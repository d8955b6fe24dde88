/*
 * Copies the X screen's pixels on the calling thread and leaves the conversion to PNG to one
 * worker thread per picture. The thread list is shared under a mutex, and a single atomic flag
 * gathers failures from both sides. screenshots_written joins the workers and hands back that
 * flag, so it has to be called after the last shot.
 */
#include "gui/screens/screen_shot.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tk.h>

namespace vamor::client::tk::test {
namespace {

std::mutex& writers_lock() {
    static std::mutex m;
    return m;
}
// Access only with writers_lock held. Threads left here unjoined at program exit would end the
// process through std::terminate.
std::vector<std::thread>& writers() {
    static std::vector<std::thread> threads;
    return threads;
}
// Atomic because workers clear it without taking the lock.
std::atomic<bool>& all_written() {
    static std::atomic<bool> ok{true};
    return ok;
}

// The position of the mask's lowest set bit: 0xFF0000 gives 16. An empty mask gives 0 instead of
// looping for ever.
int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

// Most significant byte first, as PNG wants its numbers: 1280 is written as 00 00 05 00.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data; mixing these
// up makes the PNG unreadable.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit RGB PNG of `rows` (each a filter byte, 0, and w × 3 bytes), quickly compressed.
bool write_png(const std::filesystem::path& file, int w, int h, const std::string& rows) {
    // Goes in as the room available and comes back from compress2 as the bytes used, hence the
    // resize below.
    uLongf size = compressBound(rows.size());
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                  rows.size(), 1) != Z_OK)
        return false;
    packed.resize(size);
    std::string header;
    put32(header, static_cast<std::uint32_t>(w));
    put32(header, static_cast<std::uint32_t>(h));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    std::ofstream f(file, std::ios::binary);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(f);
}

// A copy of the screen's pixels, 32 bits each.
struct Picture {
    // A line may be padded, so step by bytes_per_line and not by width × 4.
    int width = 0, height = 0, bytes_per_line = 0;
    unsigned long red, green, blue;  // masks
    std::string data;
};

// The rows of an RGB PNG: each a filter byte (0) and width × 3 bytes.
std::string rgb_rows(const Picture& pic) {
    // One extra byte per row for the filter: a width of 1280 needs 3841 bytes.
    std::string rows(static_cast<std::size_t>(pic.width * 3 + 1) * pic.height, '\0');
    const int rs = shift_of(pic.red), gs = shift_of(pic.green), bs = shift_of(pic.blue);
    std::size_t at = 0;
    for (int y = 0; y < pic.height; ++y) {
        rows[at++] = 0;
        const char* line = pic.data.data() + static_cast<std::ptrdiff_t>(y) * pic.bytes_per_line;
        for (int x = 0; x < pic.width; ++x) {
            std::uint32_t p = 0;
            std::memcpy(&p, line + x * 4, 4);
            // Masking and shifting brings the channel down to the low byte; this relies on masks
            // of 8 bits each.
            rows[at++] = static_cast<char>((p & pic.red) >> rs);
            rows[at++] = static_cast<char>((p & pic.green) >> gs);
            rows[at++] = static_cast<char>((p & pic.blue) >> bs);
        }
    }
    return rows;
}

}  // namespace

void shoot_screen(Runtime& rt, const std::string& name) {
    const char* dir = std::getenv("VAMOR_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    rt.call({"update"});
    Tk_Window main = Tk_MainWindow(rt.interp().get());
    Display* display = Tk_Display(main);
    // Tk's drawing requests may still be queued; this waits until the X server has handled them,
    // so that the picture shows them.
    XSync(display, False);
    const int screen = Tk_ScreenNumber(main);
    const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
    XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image || image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        if (image) XDestroyImage(image);
        all_written() = false;  // only the 24-bit screens of the test display are read
        return;
    }
    // The picture is copied at once; turning it into a PNG happens on a worker thread.
    Picture pic{w, h, image->bytes_per_line, image->red_mask, image->green_mask, image->blue_mask,
                std::string(image->data, static_cast<std::size_t>(image->bytes_per_line) * h)};
    // The pixels were copied into pic above, so the image can go before the worker starts.
    XDestroyImage(image);
    const std::filesystem::path file = std::filesystem::path(dir) / name;
    std::lock_guard lock(writers_lock());
    // The worker owns its path and pixels, since it usually outlives this call. Its result comes
    // back only through the flag.
    writers().emplace_back([file, pic = std::move(pic)] {
        if (!write_png(file, pic.width, pic.height, rgb_rows(pic))) all_written() = false;
    });
}

bool screenshots_written() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(writers_lock());
        // Taking the list out under the lock lets the joins below run without holding it.
        threads.swap(writers());
    }
    for (auto& t : threads) t.join();
    // Reading also resets the flag, so a failure is reported once and the next batch starts
    // afresh.
    return all_written().exchange(true);
}

}  // namespace vamor::client::tk::test
