// The notes of work running in the background (client/shell/working_note.hpp), as a test reads them.
#pragma once

#include <string>
#include <vector>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk::test {

// The texts of the notes anywhere in the window of `within`, oldest first.
inline std::vector<std::string> working_notes(const Runtime& rt, const std::string& within) {
    std::vector<std::string> out;
    std::vector<std::string> stack{rt.call({"winfo", "toplevel", within}).text()};
    while (!stack.empty()) {
        const std::string w = stack.back();
        stack.pop_back();
        if (rt.call({"winfo", "class", w}).text() == "VamorWorkingNote") {
            const auto label = rt.call({"lindex", rt.call({"winfo", "children", w}), 0});
            out.push_back(rt.call({label, "cget", "-text"}).text());
            continue;
        }
        const auto children = rt.call({"winfo", "children", w}).elements();
        for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(c->text());
    }
    return out;
}

}  // namespace vamor::client::tk::test
