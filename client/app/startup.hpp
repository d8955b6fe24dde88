// Start of the desktop process: the role of the process, the single-instance guard, the run-time
// extensions, the data service address, the application window and its event loop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vamor::client::startup {

// The start's instance check: the guard's boot, then the start block's own check, which still
// runs when VAMOR_SKIP_INSTANCE_GUARD switches the boot off. A second instance asks the running
// one to raise its window, warns (when `interactive`) and exits here with code 0.
void check_single_instance(std::vector<std::string>& args, bool interactive = true);

// Installs the client's run-time extensions (each once per process), recording each install or
// failure in `_vamor_boot_proof.txt`.
void install_extensions();

// The whole client start; gives the process exit code. `args` are the command-line arguments
// after the program name.
int run_client(std::vector<std::string> args);

}  // namespace vamor::client::startup
