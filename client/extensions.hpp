// Run-time extensions of the client classes: version-tagged changes that install once per class
// ("_vamor_<name>_v<N>"; a new version of a change takes a new flag) and that every object of
// the class built afterwards receives, and the proof files in which extensions and the start-up
// record what they did.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vamor::client {

// The folder of the program's own files: the executable's folder, or its subfolder `_internal`
// when that exists.
std::filesystem::path bundle_dir();

// The extensions installed on one class `Target`. Safe to use from any thread.
template <class Target>
class ClassExtensions {
public:
    using Patch = std::function<void(Target&)>;

    // Installs `patch` under `flag` unless the flag is set already; true when it installed now.
    // Overlapping calls install it once.
    bool install(const std::string& flag, Patch patch) {
        std::lock_guard lock(mutex_);
        for (const auto& [f, p] : patches_)
            if (f == flag) return false;
        patches_.emplace_back(flag, std::move(patch));
        return true;
    }
    bool has(const std::string& flag) const {
        std::lock_guard lock(mutex_);
        for (const auto& [f, p] : patches_)
            if (f == flag) return true;
        return false;
    }
    // Runs every installed patch on `target`, in the order installed; the class's constructor calls it.
    void apply(Target& target) const {
        std::vector<Patch> patches;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [f, p] : patches_) patches.push_back(p);
        }
        for (const Patch& p : patches) p(target);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Patch>> patches_;
};

// Where an extension keeps its proof file: the bundle folder alone, or each of the bundle
// folder, `_internal` beside the executable and the executable's folder (the extension's own
// module is the executable itself), each folder once.
enum class ProofFolders { bundle, four };
std::vector<std::filesystem::path> proof_folders(ProofFolders where);

// Appends "<%Y-%m-%d %H:%M:%S> [<tag> ]<message>" and a line feed to `file` in each folder of
// `where`. Never throws: a folder that cannot be written is skipped.
void append_proof(const std::string& file, const std::string& message, ProofFolders where,
                  const std::string& tag = {});

// The start-up's own proof files in the bundle folder: `_vamor_site_proof.txt`, rewritten with
// the line "<time> vamor_startup", and `_vamor_boot_proof.txt`, to which "<time> vamor_startup
// <message>" is appended. Never throw.
void write_site_proof();
void append_boot_proof(const std::string& message);

}  // namespace vamor::client
