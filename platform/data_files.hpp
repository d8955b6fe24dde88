// The names of the files and folders this program keeps in its data folder, written once.
#pragma once

#include <filesystem>

namespace vamor::platform {

std::filesystem::path default_upload_dir();  // uploads in the data folder

}  // namespace vamor::platform
