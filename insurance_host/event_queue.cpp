/*
 * Passes page messages from push to take in arrival order under one mutex; decode_message touches
 * no shared state and so takes no lock.
 */
#include "insurance_host/event_queue.hpp"

namespace vamor::insurance_host {

void EventQueue::push(Json event) {
    const std::lock_guard lock(mutex_);
    if (events_.size() >= kCapacity) events_.pop_front();
    events_.push_back(std::move(event));
}

Json EventQueue::take() {
    Json out = Json::array();
    const std::lock_guard lock(mutex_);
    // With 120 events waiting, three calls give 50, 50 and 20.
    while (!events_.empty() && out.size() < kTakeAtMost) {
        out.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    return out;
}

Json EventQueue::decode_message(std::string_view text) {
    // The false argument makes a parse error come back as a discarded value instead of an
    // exception.
    Json event = Json::parse(text, nullptr, false);
    if (event.is_discarded()) return Json{{"type", "text"}, {"text", std::string(text)}};
    return event;
}

}  // namespace vamor::insurance_host
