/*
 * Keeps an ordered list of steps and, for each database identity, a parallel list of their
 * progress, where one index means the same step. The mutex stays held while steps run, so a step
 * must use the connection it is given: opening another through the same service would lock that
 * mutex again.
 */
#include "api/schema/schema_steps.hpp"

#include <algorithm>
#include <cstdio>

namespace vamor::api {

SchemaSteps::SchemaSteps(Clock::duration retry_pause) : retry_pause_(retry_pause) {}

void SchemaSteps::add(const std::string& name, SchemaStep step) {
    std::lock_guard lock(mutex_);
    if (std::any_of(steps_.begin(), steps_.end(), [&name](const auto& known) { return known.first == name; })) return;
    steps_.emplace_back(name, std::move(step));
}

bool SchemaSteps::run_one(std::size_t i, db::Connection& conn) {
    try {
        steps_[i].second(conn);
        // The commit is part of the step: if it throws, the step counts as failed.
        conn.commit();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vamor: schema step %s failed: %s\n", steps_[i].first.c_str(), e.what());
    }
    try {
        conn.rollback();
    } catch (const std::exception&) {
        // The connection is left as it is; the block that follows reports a broken one.
    }
    return false;
}

void SchemaSteps::run_due(db::Connection& conn) noexcept {
    try {
        const std::string database = conn.database_identity();
        std::lock_guard lock(mutex_);
        auto& progress = progress_[database];
        const auto passed = [](const Progress& p) { return p.passed; };
        // The size test catches steps added after this database passed the earlier ones; resize
        // gives only those fresh progress.
        if (progress.size() == steps_.size() && std::all_of(progress.begin(), progress.end(), passed)) return;
        progress.resize(steps_.size());
        const auto now = Clock::now();
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            auto& p = progress[i];
            if (p.passed || now < p.not_before) continue;
            p.passed = run_one(i, conn);
            // With a pause of one minute, a step that fails in a pass begun at 10:00:00 is skipped
            // at 10:00:59 and tried at 10:01:00; later steps still run.
            if (!p.passed) p.not_before = now + retry_pause_;
        }
    } catch (const std::exception&) {
        // No identity to be had: the steps stay due.
    }
}

void SchemaSteps::forget() {
    std::lock_guard lock(mutex_);
    progress_.clear();
}

}  // namespace vamor::api
