// The one table of the desktop's page modules. Each module installs its page builders, loaders
// and action slots on a new MainPage; they are installed in the order of the table.
#pragma once

#include <span>

namespace vamor::client {

class MainPage;

struct PageModule {
    const char* name;               // the module's folder or file, as the client README names it
    void (*install)(MainPage& page);
};

std::span<const PageModule> page_modules();

}  // namespace vamor::client
