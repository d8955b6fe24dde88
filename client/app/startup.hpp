// Start of the desktop process: the role of the process, the single-instance guard, the data
// service address, the application window and its event loop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vamor::client::startup {

// The folder of the program's own files (the executable's folder, or its subfolder `_internal`
// when that exists).
std::filesystem::path bundle_dir();

// Rewrites `_vamor_site_proof.txt` in the bundle folder with "<time> vamor_startup"; appends
// "<time> vamor_startup <message>" to `_vamor_boot_proof.txt`. Never throws; an unwritable folder
// is skipped.
void write_site_proof();
void append_boot_proof(const std::string& message);

// The whole client start; gives the process exit code. `args` are the command-line arguments
// after the program name.
int run_client(std::vector<std::string> args);

}  // namespace vamor::client::startup
