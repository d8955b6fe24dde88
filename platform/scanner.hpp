// One page from the first scanner through SANE's `scanimage` program, saved as a JPEG in the
// system temporary folder. Arguments go to the program as a list, never through a shell; without
// the program or a scanner it reports "未检测到扫描仪".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vamor::platform {

struct ScanOutcome {
    std::optional<std::filesystem::path> file;  // the scanned page
    std::string error;                          // why there is none
};

// Runs `program` (default scanimage) with `--format=jpeg --output-file <new file>` and a limit of
// `limit_seconds`. Never throws.
ScanOutcome scan_page(const std::string& program = "scanimage", double limit_seconds = 180);

}  // namespace vamor::platform
