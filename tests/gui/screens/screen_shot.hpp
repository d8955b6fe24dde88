// Screenshots of the gui tests, taken without holding the test up: the picture of the screen is
// taken at once, and a worker thread writes it as PNG meanwhile.
#pragma once

#include <string>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk::test {

// Takes what the screen of the runtime's display shows and has it written as `<name>` (PNG) in
// $VAMOR_SCREENSHOT_DIR; does nothing when that is not set.
void shoot_screen(Runtime& rt, const std::string& name);
// Waits until every screenshot taken so far is written; true when all were.
bool screenshots_written();

}  // namespace vamor::client::tk::test
