/*
 * Runs the chunk pipeline over strings in memory. The stream hands out its input piece by piece,
 * shifts each byte by one and collects the result, so a lost, repeated or swapped piece changes
 * the output. Each stage can also be told to throw, which shows how a failure ends the run.
 */
#include "api/storage/chunk_pipeline.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vamor {
namespace {

// The input in pieces of at most `chunk` bytes, each byte shifted by one.
struct Stream {
    std::string input;
    std::string output;
    std::size_t offset = 0;
    int fail_at = -1;  // the stage (0 read, 1 transform, 2 write) that throws on the third piece
    // Each stage counts in its own slot, so a failure in one does not depend on how far the others
    // have come.
    int calls[3] = {0, 0, 0};

    storage::ChunkStages stages() {
        const auto maybe_fail = [this](int stage) {
            // The count goes up before the test, so two calls pass and the third throws before
            // doing its work.
            if (++calls[stage] == 3 && fail_at == stage) throw std::runtime_error("stage " + std::to_string(stage));
        };
        return {
            .read =
                [this, maybe_fail](std::span<char> buf) {
                    maybe_fail(0);
                    // At the end of the input n becomes 0.
                    const std::size_t n = std::min(buf.size(), input.size() - offset);
                    input.copy(buf.data(), n, offset);
                    offset += n;
                    return n;
                },
            .transform =
                [maybe_fail](std::span<char> piece) {
                    maybe_fail(1);
                    for (char& c : piece) c = static_cast<char>(c + 1);
                },
            .write =
                [this, maybe_fail](std::string_view piece) {
                    maybe_fail(2);
                    output.append(piece);
                },
        };
    }
};

TEST(ChunkPipeline, EveryPiecePassesEveryStageInOrder) {
    Stream run;
    for (int i = 0; i < 10000; ++i) run.input += static_cast<char>('a' + i % 23);
    // 10000 bytes in sevens make 1428 full pieces and a last one of 4.
    storage::run_chunk_pipeline(run.stages(), 7, 3);  // a last piece shorter than the others
    std::string expected = run.input;
    for (char& c : expected) c = static_cast<char>(c + 1);
    EXPECT_EQ(run.output, expected);
}

TEST(ChunkPipeline, AFailingStageStopsTheOthersAndIsReported) {
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(stage);
        Stream run;
        run.input.assign(1000, 'x');
        run.fail_at = stage;
        try {
            storage::run_chunk_pipeline(run.stages(), 10, 2);
            ADD_FAILURE() << "no failure reported";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "stage " + std::to_string(stage));
        }
        // If write fails, its third call throws before appending, when two pieces, 20 of the 1000
        // bytes, are in the output.
        EXPECT_LT(run.output.size(), run.input.size());
    }
}

}  // namespace
}  // namespace vamor
