// The host's queue of page-script messages: the UI thread adds, request threads take. Bounded:
// a full queue loses its oldest event.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>

#include "common/json.hpp"

namespace vamor::insurance_host {

class EventQueue {
public:
    static constexpr std::size_t kCapacity = 200;
    static constexpr std::size_t kTakeAtMost = 50;

    void push(Json event);
    // Removes up to kTakeAtMost events, oldest first (an empty array when there are none).
    Json take();

    // The event of one web message: its JSON value, or {"type": "text", "text": …} when the text
    // is not JSON.
    static Json decode_message(std::string_view text);

private:
    std::mutex mutex_;
    std::deque<Json> events_;
};

}  // namespace vamor::insurance_host
