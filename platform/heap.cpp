#include "platform/heap.hpp"

#include <malloc.h>

#include <thread>

namespace vamor::platform {
namespace {

// Two arenas keep the main thread and the pool from waiting on one lock without giving each
// thread its own; blocks of 256 KiB and more (request bodies, answers of long lists) are mapped
// on their own, so that freeing them returns them at once.
constexpr int kArenas = 2;
constexpr int kMapAbove = 256 * 1024;
constexpr int kTrimAbove = 1024 * 1024;

constexpr int kServiceKept = 32 * 1024 * 1024;
constexpr int kServiceTopPad = 1024 * 1024;

}  // namespace

void tune_heap_for_long_run() {
    mallopt(M_ARENA_MAX, kArenas);
    // Fixed thresholds: glibc would otherwise raise the mapping threshold after each freed block.
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

void tune_heap_for_service() {
    const unsigned cores = std::thread::hardware_concurrency();
    mallopt(M_ARENA_MAX, static_cast<int>(2 * (cores > 0 ? cores : 4)));
    mallopt(M_MMAP_THRESHOLD, kServiceKept);
    mallopt(M_TRIM_THRESHOLD, kServiceKept);
    mallopt(M_TOP_PAD, kServiceTopPad);
}

void release_free_heap() { malloc_trim(0); }

}  // namespace vamor::platform
