// The house form behind the houses list's add button.
#pragma once

namespace vamor::client {

class MainPage;

// "新增房屋": a simple form; POST /api/houses, then the houses list reloads. A form with nothing
// typed is refused over the form, which stays.
void house_form(MainPage& page);

}  // namespace vamor::client
