/*
 * Builds a one-member ZIP archive in memory. The data is cut into pieces, worker threads take them
 * through a shared counter, and each piece comes back with its own deflate output and CRC. The
 * outputs are then joined in input order and the CRCs combined, so the result does not depend on
 * which thread finished first. Headers are written after compression, when the sizes and the
 * checksum are known.
 */
#include "api/admin/backup_zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vamor::api {
namespace {

constexpr std::size_t kPiece = std::size_t{4} << 20;  // large enough that the lost window costs nothing
constexpr unsigned kMaxThreads = 8;
// ZIP64 reserves this largest 32-bit value as its marker, so a size or offset equal to it is
// refused too.
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;

// The input is a view into the caller's data, which must outlive the compression; crc covers those
// plain bytes, not the output. One worker handles a given piece, so its fields need no lock.
struct Piece {
    std::string_view in;
    bool last = false;
    std::string out;
    uLong crc = 0;
};

struct DeflateEnd {
    z_stream* zs;
    ~DeflateEnd() { deflateEnd(zs); }
};

// Raw deflate of one piece: ends with Z_FINISH when it is the last, else with a sync flush, so that
// the next piece's blocks follow on a byte boundary.
void deflate_piece(Piece& p, int level) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zip: deflateInit2 failed");
    const DeflateEnd end{&zs};
    // The extra 64 bytes leave room for the marker a sync flush adds; should the buffer still fill
    // up, the loop doubles it.
    p.out.resize(deflateBound(&zs, static_cast<uLong>(p.in.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.in.data()));
    zs.avail_in = static_cast<uInt>(p.in.size());
    const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (zs.total_out == p.out.size()) p.out.resize(p.out.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(p.out.data() + zs.total_out);
        zs.avail_out = static_cast<uInt>(p.out.size() - zs.total_out);
        const int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("zip: deflate failed");
        // The last piece is done only at Z_STREAM_END. A sync flush is done once the input is used
        // up and output space is left over; a full buffer may mean that bytes are still pending.
        if (p.last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
    }
    p.out.resize(zs.total_out);
    p.crc = crc32_z(0, reinterpret_cast<const Bytef*>(p.in.data()), p.in.size());
}

void deflate_all(std::vector<Piece>& pieces, int level) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>({pieces.size(), hw, kMaxThreads}));
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(n);
    auto work = [&](unsigned t) {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) deflate_piece(pieces[i], level);
        } catch (...) {
            failures[t] = std::current_exception();
            // Stops the other workers from taking further pieces; those already begun are
            // finished.
            next = pieces.size();
        }
    };
    {
        // The closing brace joins the threads, so failures and outputs are complete before they
        // are read. The calling thread is worker 0, so a single piece starts no thread.
        std::vector<std::jthread> threads;
        for (unsigned t = 1; t < n; ++t) threads.emplace_back(work, t);
        work(0);
    }
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Writes the low 32 bits, low byte first, and drops the rest silently: 0x04034b50 goes out as 50
// 4B 03 04. Sizes and offsets must therefore be held against kZip32Limit.
void put32(std::string& s, std::uint64_t v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

// The MS-DOS time and date of now, in local time.
std::pair<unsigned, unsigned> dos_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const unsigned time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // DOS years count from 1980 and tm_year from 1900, so 2024 is stored as 44; years before 1980
    // become 0.
    const unsigned date = static_cast<unsigned>((std::max(tm.tm_year - 80, 0) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

// The fields the local header and the central directory entry share, from "version needed" on.
void common_fields(std::string& s, std::pair<unsigned, unsigned> when, uLong crc, std::uint64_t packed,
                   std::uint64_t size, std::size_t name_len) {
    const auto [time, date] = when;
    put16(s, 20);  // version needed: deflate
    put16(s, 0);   // flags
    put16(s, 8);   // method: deflate
    put16(s, time);
    put16(s, date);
    put32(s, crc);
    put32(s, packed);
    put32(s, size);
    put16(s, static_cast<unsigned>(name_len));
    put16(s, 0);  // extra field length
}

}  // namespace

std::optional<std::string> zip_deflated_member(std::string_view member, std::string_view data, int level) {
    if (data.size() >= kZip32Limit || member.size() > 0xFFFF) return std::nullopt;
    std::vector<Piece> pieces;
    // Empty data still yields one piece, marked last, since the stream needs its Z_FINISH. 10 MiB
    // gives pieces of 4, 4 and 2 MiB.
    for (std::size_t at = 0; at < data.size() || pieces.empty(); at += kPiece) {
        const std::size_t n = std::min(kPiece, data.size() - std::min(at, data.size()));
        pieces.push_back(Piece{data.substr(std::min(at, data.size()), n), at + n >= data.size(), {}, 0});
    }
    deflate_all(pieces, level);

    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t packed = 0;
    for (const auto& p : pieces) {
        crc = crc32_combine(crc, p.crc, static_cast<z_off_t>(p.in.size()));
        packed += p.out.size();
    }
    if (packed >= kZip32Limit) return std::nullopt;

    const auto when = dos_now();
    std::string zip;
    // The fixed parts take 30, 46 and 22 bytes, 98 in all, so appending never reallocates.
    zip.reserve(packed + 2 * member.size() + 128);
    put32(zip, 0x04034b50);  // local file header
    common_fields(zip, when, crc, packed, data.size(), member.size());
    zip += member;
    for (auto& p : pieces) {
        zip += p.out;
        std::string().swap(p.out);
    }
    const std::uint64_t directory_at = zip.size();
    put32(zip, 0x02014b50);  // central directory entry
    put16(zip, (3u << 8) | 20u);  // made by: Unix, 2.0
    common_fields(zip, when, crc, packed, data.size(), member.size());
    put16(zip, 0);                  // comment length
    put16(zip, 0);                  // disk number
    put16(zip, 0);                  // internal attributes
    put32(zip, 0100644u << 16);     // external attributes: a regular file, rw-r--r--
    put32(zip, 0);                  // offset of the local header
    zip += member;
    const std::uint64_t directory_size = zip.size() - directory_at;
    put32(zip, 0x06054b50);  // end of central directory
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, directory_size);
    put32(zip, directory_at);
    put16(zip, 0);
    // The local header and the name come before the directory, so its offset can reach the limit
    // even though packed did not.
    if (directory_at >= kZip32Limit) return std::nullopt;
    return zip;
}

}  // namespace vamor::api
