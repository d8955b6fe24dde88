/*
 * Moves data through read, transform and write stages that overlap in time, using a fixed ring of
 * reused buffers. Reading and writing each get a thread, while the transform runs on the calling
 * thread. Each piece passes through the stages in order, and a full ring holds the reader back
 * until the writer frees a slot. The first exception from a stage stops the others and reaches the
 * caller once both threads have ended.
 */
#include "api/storage/chunk_pipeline.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

namespace vamor::storage {
namespace {

// Pieces are numbered as they are read; piece k lives in slot k % depth until it is written.
// The counters move only under the lock, which hands each slot from stage to stage.
class Pipeline {
public:
    Pipeline(const ChunkStages& stages, std::size_t chunk, std::size_t depth)
        : stages_(stages), slots_(depth, std::string(chunk, '\0')), lengths_(depth, 0) {}

    // Wipes whole buffers, since a short last piece leaves older data behind it. This also runs
    // when run() throws.
    ~Pipeline() {
        for (auto& s : slots_) OPENSSL_cleanse(s.data(), s.size());
    }

    void run() {
        std::thread reader([this] { guarded([this] { read_all(); }); });
        std::thread writer;
        try {
            writer = std::thread([this] { guarded([this] { write_all(); }); });
        } catch (...) {
            // Wakes a reader waiting for a slot so that the join returns; destroying a thread that
            // is still joinable would terminate the process.
            fail(std::current_exception());
            reader.join();
            throw;
        }
        guarded([this] { transform_all(); });
        reader.join();
        writer.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void fail(std::exception_ptr e) {
        std::lock_guard lock(mu_);
        if (!error_) error_ = std::move(e);
        failed_ = true;
        // Each stage waits on its own condition, so all three are notified.
        for (auto* cv : {&slot_free_, &piece_read_, &piece_done_}) cv->notify_all();
    }

    // Needs no lock: the reader changes this length only after piece k has been written.
    std::span<char> slot(std::size_t k) { return {slots_[k % slots_.size()].data(), lengths_[k % slots_.size()]}; }

    void read_all() {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mu_);
                // With depth 2, pieces 0 and 1 read and none written, 2 - 0 < 2 is false: piece 2
                // would overwrite slot 0.
                slot_free_.wait(lock, [this] { return failed_ || read_ - written_ < slots_.size(); });
                if (failed_) return;
                k = read_;
            }
            std::string& buf = slots_[k % slots_.size()];
            const std::size_t n = stages_.read(std::span<char>(buf.data(), buf.size()));
            {
                std::lock_guard lock(mu_);
                if (n == 0) {
                    ended_ = true;
                } else {
                    lengths_[k % slots_.size()] = n;
                    ++read_;
                }
            }
            piece_read_.notify_one();
            if (n == 0) {
                piece_done_.notify_one();  // the writer may be waiting for the end
                return;
            }
        }
    }

    void transform_all() {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mu_);
                piece_read_.wait(lock, [this] { return failed_ || transformed_ < read_ || ended_; });
                // The end alone does not stop this stage; with 3 pieces read and 2 transformed, it
                // still handles the last.
                if (failed_ || transformed_ == read_) return;  // failed, or every piece is done
                k = transformed_;
            }
            stages_.transform(slot(k));
            {
                std::lock_guard lock(mu_);
                ++transformed_;
            }
            piece_done_.notify_one();
        }
    }

    void write_all() {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mu_);
                piece_done_.wait(lock, [this] {
                    return failed_ || written_ < transformed_ || (ended_ && written_ == read_);
                });
                // Without a failure, equal counts here mean that input has ended and every piece
                // is written.
                if (failed_ || written_ == transformed_) return;
                k = written_;
            }
            // Without a write callback the piece is dropped, but written_ still advances to free
            // its slot.
            if (stages_.write) {
                const auto piece = slot(k);
                stages_.write(std::string_view(piece.data(), piece.size()));
            }
            {
                std::lock_guard lock(mu_);
                ++written_;
            }
            slot_free_.notify_one();
        }
    }

    const ChunkStages& stages_;
    std::vector<std::string> slots_;
    std::vector<std::size_t> lengths_;
    std::mutex mu_;
    std::condition_variable slot_free_, piece_read_, piece_done_;  // one per waiting stage
    std::size_t read_ = 0, transformed_ = 0, written_ = 0;  // pieces through each stage
    bool ended_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

}  // namespace

void run_chunk_pipeline(const ChunkStages& stages, std::size_t chunk, std::size_t depth) {
    // A depth of 0 would leave no slot to fill and make the reader wait forever.
    Pipeline(stages, chunk, depth == 0 ? 1 : depth).run();
}

}  // namespace vamor::storage
