// The notes of work running in the background (client/shell/working_note.hpp), as a test reads them.
#pragma once

#include <string>
#include <vector>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk::test {

// The texts of the notes on the window of `within`, oldest first.
inline std::vector<std::string> working_notes(const Runtime& rt, const std::string& within) {
    std::vector<std::string> out;
    const auto top = rt.call({"winfo", "toplevel", within});
    for (const auto& w : rt.call({"winfo", "children", top}).elements())
        if (rt.call({"winfo", "class", w}).text() == "VamorWorkingNote") {
            const auto label = rt.call({"lindex", rt.call({"winfo", "children", w}), 0});
            out.push_back(rt.call({label, "cget", "-text"}).text());
        }
    return out;
}

}  // namespace vamor::client::tk::test
