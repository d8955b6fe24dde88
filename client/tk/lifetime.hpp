// Liveness of a window for late results: work that finishes after its window is gone is dropped
// instead of touching a destroyed widget.
#pragma once

#include <memory>
#include <utility>

namespace vamor::client::tk {

class LifeToken {
public:
    // No owner: always alive.
    LifeToken() = default;
    explicit LifeToken(std::weak_ptr<const void> owner) : owner_(std::move(owner)), has_owner_(true) {}
    bool alive() const { return !has_owner_ || !owner_.expired(); }

private:
    std::weak_ptr<const void> owner_;
    bool has_owner_ = false;
};

// Held by the owner; its tokens die with it, or when end() is called.
class Lifetime {
public:
    LifeToken token() const { return LifeToken(flag_); }
    void end() { flag_.reset(); }

private:
    std::shared_ptr<const void> flag_ = std::make_shared<int>(0);
};

}  // namespace vamor::client::tk
