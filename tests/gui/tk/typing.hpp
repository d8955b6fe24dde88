// Typing into the widgets of the gui tests as a keyboard does, key by key through the widgets'
// own bindings, Chinese included.
#pragma once

#include <string>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk::test {

// Queues a key press and a release for each character of `text` (UTF-8) at widget `path`. A
// character that no key of the display gives (Chinese, as an input method hands it over) first gets
// a spare key code of its own.
void type_keys(Runtime& rt, const std::string& path, const std::string& text);

}  // namespace vamor::client::tk::test
