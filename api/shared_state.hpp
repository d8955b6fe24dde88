// A small typed registry on which a feature module publishes values (usually functions) that a
// module registered later looks up. A value every caller needs is better a plain function of the
// module's public header. Safe to use from any thread.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace vamor::api {

class SharedState {
public:
    // Publishes `value` under `name`, replacing an earlier value.
    template <typename T>
    void put(const std::string& name, T value) const {
        auto slot = std::make_shared<const std::any>(std::move(value));
        std::unique_lock lock(mutex_);
        slots_[name] = std::move(slot);
    }

    // The value published under `name`; null when there is none or it is of another type.
    template <typename T>
    std::shared_ptr<const T> find(const std::string& name) const {
        std::shared_ptr<const std::any> slot;
        {
            std::shared_lock lock(mutex_);
            const auto it = slots_.find(name);
            if (it == slots_.end()) return nullptr;
            slot = it->second;
        }
        const T* value = std::any_cast<T>(slot.get());
        return value ? std::shared_ptr<const T>(slot, value) : nullptr;
    }

private:
    mutable std::shared_mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const std::any>> slots_;
};

}  // namespace vamor::api
