// The attachment-folder row of the login page ("附件存储目录…", 浏览, 默认), installed as the
// run-time extension `upload_dir_prefs_ui` on LoginPage under the flag "_vamor_upload_dir_ui_v1",
// with its proof lines in `_vamor_upload_dir_ui.txt` (the four proof folders).
#pragma once

namespace vamor::client::upload_dir_prefs_ui {

inline constexpr const char* kFlag = "_vamor_upload_dir_ui_v1";
inline constexpr const char* kProofFile = "_vamor_upload_dir_ui.txt";

// Installs the row on every login page built from now on; true when it did so now, false when it
// was in place already. Any thread.
bool install();

}  // namespace vamor::client::upload_dir_prefs_ui
