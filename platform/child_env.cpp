/*
 * Builds a child's environment once, in the constructor: first the strings, then the array of
 * pointers into them.
 */
#include "platform/child_env.hpp"

#include <algorithm>
#include <array>
#include <string_view>

extern char** environ;

namespace vamor::platform {
namespace {

constexpr std::array<std::string_view, 1> kSecretVariables{"VAMOR_DB_PASSWORD"};

// Without an equals sign, find gives npos and the whole entry counts as the name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ChildEnv::ChildEnv(const std::vector<std::string>& extra) {
    const auto replaced = [&extra](std::string_view name) {
        return std::any_of(extra.begin(), extra.end(), [name](const std::string& e) { return name_of(e) == name; });
    };
    for (char** e = environ; e && *e; ++e) {
        const std::string_view name = name_of(*e);
        if (std::find(kSecretVariables.begin(), kSecretVariables.end(), name) != kSecretVariables.end()) continue;
        if (!replaced(name)) entries_.emplace_back(*e);
    }
    entries_.insert(entries_.end(), extra.begin(), extra.end());
    // Pointers are taken after the last insertion, because growing entries_ would move the strings
    // and leave them dangling.
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
}

}  // namespace vamor::platform
