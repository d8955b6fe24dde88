/*
 * Writes time-stamped lines to proof files in the program's folders. The two start-up writers use
 * bundle_dir() alone, append_proof() the list from proof_folders(); all end in write_line(), which
 * reports no failure to its caller.
 */
#include "client/extensions.hpp"

#include <algorithm>
#include <fstream>

#include "common/clock.hpp"
#include "platform/paths.hpp"

namespace vamor::client {
namespace {

constexpr const char* kLoaderName = "vamor_startup";

void write_line(const std::filesystem::path& file, const std::string& line, std::ios::openmode mode) {
    try {
        // A file that cannot be opened throws nothing here: the stream is left failed and the
        // output below does nothing.
        std::ofstream out(file, mode);
        out << line << '\n';
    } catch (...) {
        // A proof line never fails what it records.
    }
}

}  // namespace

std::filesystem::path bundle_dir() {
    const auto exe = platform::executable_dir();
    std::error_code ec;
    // The empty test comes first because a bare `_internal` would be looked up in the working
    // directory.
    if (!exe.empty() && std::filesystem::is_directory(exe / "_internal", ec)) return exe / "_internal";
    return exe;
}

std::vector<std::filesystem::path> proof_folders(ProofFolders where) {
    std::vector<std::filesystem::path> out{bundle_dir()};
    if (where == ProofFolders::four) {
        const auto exe = platform::executable_dir();
        for (const auto& folder : {exe / "_internal", exe}) {
            std::error_code ec;
            if (!std::filesystem::is_directory(folder, ec)) continue;
            // With `_internal` present the list is {_internal, exe}; without it, bundle_dir()
            // already gave exe, so one entry remains.
            if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
        }
    }
    return out;
}

void append_proof(const std::string& file, const std::string& message, ProofFolders where, const std::string& tag) {
    // Built once, so every folder gets the same time.
    const std::string line = now_local() + ' ' + (tag.empty() ? std::string() : tag + ' ') + message;
    for (const auto& folder : proof_folders(where)) write_line(folder / file, line, std::ios::app);
}

void write_site_proof() {
    write_line(bundle_dir() / "_vamor_site_proof.txt", now_local() + ' ' + kLoaderName, std::ios::trunc);
}

void append_boot_proof(const std::string& message) {
    write_line(bundle_dir() / "_vamor_boot_proof.txt", now_local() + ' ' + kLoaderName + ' ' + message,
               std::ios::app);
}

}  // namespace vamor::client
