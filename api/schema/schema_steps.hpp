// The steps that bring a database made from an older schema up to what the code reads: a table,
// a column or an index added later. Each runs once per database, not on every request: the first
// connection handed out to a database runs the steps it has not passed yet, and they run again
// after forget() (a database restored or reconnected) or for a new set of steps (the service
// assembled anew).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// A step: idempotent, and throws when it could not do its work.
using SchemaStep = std::function<void(db::Connection&)>;

class SchemaSteps {
public:
    // A step that failed is tried again on the first connection after `retry_pause`, so that a
    // step the database refuses for good does not cost every request a failing statement.
    explicit SchemaSteps(std::chrono::steady_clock::duration retry_pause = std::chrono::minutes(1));

    // Adds a step, run after those added before it. `name` tells steps apart (the same name twice
    // keeps the first).
    void add(const std::string& name, SchemaStep step);
    // Runs on `conn`, in order, every step due on its database, each committed on its own; a step
    // that throws is rolled back, logged and stays due. Connections of other threads wait until
    // the steps are through. Never throws.
    void run_due(db::Connection& conn) noexcept;
    // Every step is due again on every database.
    void forget();

private:
    using Clock = std::chrono::steady_clock;
    struct Progress {
        bool passed = false;
        Clock::time_point not_before{};  // after a failure: no new try before
    };
    bool run_one(std::size_t i, db::Connection& conn);

    const Clock::duration retry_pause_;
    std::mutex mutex_;  // held while steps run, so that nobody reads a table a step is changing
    std::vector<std::pair<std::string, SchemaStep>> steps_;
    std::map<std::string, std::vector<Progress>> progress_;  // by database identity, one per step
};

}  // namespace vamor::api
