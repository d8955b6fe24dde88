/*
 * Adds the attachment-folder row through LoginPage's extension registry, keyed by kFlag; a proof
 * line is written only when the install is new.
 */
#include "client/app/upload_dir_prefs_ui.hpp"

#include "client/app/login_page.hpp"
#include "client/extensions.hpp"

namespace vamor::client::upload_dir_prefs_ui {

bool install() {
    const bool now = LoginPage::extensions().install(kFlag, [](LoginPage& page) { page.add_upload_row(); });
    if (now) append_proof(kProofFile, std::string("installed on LoginPage ") + kFlag, ProofFolders::four);
    return now;
}

}  // namespace vamor::client::upload_dir_prefs_ui
