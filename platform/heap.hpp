// The process heap (glibc's malloc) of a long-running process with a pool of worker threads.
// By default every thread that allocates may get an arena of its own (up to eight per core), and
// memory freed in an arena mostly stays with the process: after a few minutes of requests on 64
// pool threads the desktop held hundreds of megabytes of free heap.
#pragma once

namespace vamor::platform {

// Few arenas, large blocks mapped on their own and given back when freed. Call first thing in
// main, before any thread starts.
void tune_heap_for_long_run();

// For the stand-alone data service, where speed per request counts more than a few megabytes:
// freed heap up to 32 MiB per arena stays with the process, and blocks up to that size come from
// the heap instead of mappings of their own. Otherwise every request of a long list grows the
// heap again page by page (each page cleared by the kernel) that the previous request's frees
// gave back, and maps and unmaps its answer text. Arenas are at most two per core, so the heap
// kept is bounded however many worker threads there are. Call first thing in main, before any
// thread starts.
void tune_heap_for_service();

// Gives the free pages of every arena back to the system. Any thread; takes a few milliseconds.
void release_free_heap();

}  // namespace vamor::platform
