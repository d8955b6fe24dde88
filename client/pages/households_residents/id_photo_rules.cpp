/*
 * Decides which attachment serves as the ID photo and turns its bytes into a small picture Tk can
 * show. Selection works on attachment records alone; decoding, shrinking and encoding share one
 * path that ends in either PNG as base64 or PPM. Failures come back as nullopt, without exceptions
 * of their own.
 */
#include "client/pages/households_residents/id_photo_rules.hpp"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// The MIME type is tried first; a missing or different one still leaves the file extension to
// decide. Both comparisons ignore ASCII case.
bool is_image(const Json& a) {
    if (ascii_lower(shown(a, "mime_type")).rfind("image/", 0) == 0) return true;
    const std::string name = ascii_lower(shown(a, "file_name"));
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"}) {
        const std::string e = ext;
        if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

std::string base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become one 24-bit number, read out as four 6-bit indexes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
    }
    // One or two bytes are left over: the missing ones count as zero bits and "=" pads to four
    // characters. The single byte "M" gives "TQ==".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::optional<std::int64_t> choose_id_photo(const Json& attachments) {
    if (!attachments.is_array()) return std::nullopt;
    std::vector<Json> pool;
    for (const Json& a : attachments)
        if (shown(a, "category") == kIdPhotoCategory) pool.push_back(a);
    // Other categories are considered only when no record has the ID-photo category. If such
    // records exist but none is an image, the result is nullopt.
    if (pool.empty()) pool.assign(attachments.begin(), attachments.end());
    std::optional<std::int64_t> best;
    for (const Json& a : pool)
        if (const auto id = id_of(a); id && is_image(a) && (!best || *id > *best)) best = id;
    return best;
}

std::pair<int, int> fit_within(int width, int height, int box_w, int box_h) {
    if (width <= 0 || height <= 0) return {0, 0};
    // The 1.0 prevents enlarging. For 640×400 in 160×200 the factors are 0.25 and 0.5, so the
    // result is 160×100.
    const double scale = std::min({1.0, static_cast<double>(box_w) / width, static_cast<double>(box_h) / height});
    // At least one pixel per side: 4000×10 in 160×200 would otherwise get height 0.
    return {std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale))};
}

namespace {

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// `bytes` decoded, converted to RGB and shrunk to fit box_w×box_h; none for bytes that are no image.
std::optional<Rgb> fitted_rgb(const std::string& bytes, int box_w, int box_h) {
    int w = 0, h = 0, n = 0;
    // The final 3 makes stb deliver RGB whatever the source has, and the unique_ptr frees the
    // pixels on every return.
    std::unique_ptr<unsigned char, void (*)(void*)> rgb(
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), &w,
                              &h, &n, 3),
        stbi_image_free);
    if (!rgb) return std::nullopt;
    Rgb out;
    std::tie(out.width, out.height) = fit_within(w, h, box_w, box_h);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // The zero strides mean rows without padding, matching the buffer size above.
    if (!stbir_resize_uint8(rgb.get(), w, h, 0, out.pixels.data(), out.width, out.height, 0, 3)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> preview_png_base64(const std::string& bytes, int box_w, int box_h) {
    const auto rgb = fitted_rgb(bytes, box_w, box_h);
    if (!rgb) return std::nullopt;
    std::string png;
    const auto sink = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    // stb hands over the PNG in pieces through `sink`, which has no captures because a plain
    // function pointer is required; the string travels as the context.
    if (!stbi_write_png_to_func(sink, &png, rgb->width, rgb->height, 3, rgb->pixels.data(), rgb->width * 3)) return std::nullopt;
    return base64(png);
}

std::optional<std::string> preview_ppm(const std::string& bytes, int box_w, int box_h) {
    const auto rgb = fitted_rgb(bytes, box_w, box_h);
    if (!rgb) return std::nullopt;
    // Binary PPM: a text header with size and maximum value, then three raw bytes per pixel.
    std::string ppm = "P6\n" + std::to_string(rgb->width) + " " + std::to_string(rgb->height) + "\n255\n";
    ppm.append(rgb->pixels.begin(), rgb->pixels.end());
    return ppm;
}

}  // namespace vamor::client
