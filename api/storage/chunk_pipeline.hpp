// Streams data through a transformation in pieces, with reading, transforming and writing
// overlapped on three threads: a large file then costs about its slowest stage instead of the sum
// of all three (reading and writing a file cost as much as AES-GCM on it).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace vamor::storage {

struct ChunkStages {
    // Fills the buffer with the next piece and gives its length; 0 at the end.
    std::function<std::size_t(std::span<char>)> read;
    // Changes a piece in place.
    std::function<void(std::span<char>)> transform;
    // Takes a finished piece; may be empty (the pieces are then dropped).
    std::function<void(std::string_view)> write;
};

// Every piece passes the three stages in order, and each stage sees the pieces in order. The
// buffers (`depth` of `chunk` bytes) are wiped before it returns. Throws the first exception of any
// stage, after the others have stopped.
void run_chunk_pipeline(const ChunkStages& stages, std::size_t chunk = 256 * 1024, std::size_t depth = 4);

}  // namespace vamor::storage
