#include "platform/data_files.hpp"

#include "platform/paths.hpp"

namespace vamor::platform {

std::filesystem::path default_upload_dir() { return data_dir() / "uploads"; }

}  // namespace vamor::platform
