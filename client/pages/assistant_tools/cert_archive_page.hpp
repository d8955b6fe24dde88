// 证件归档 (`cert_archive`): the certificate attachments of residents and households with search and
// category, opened in the system's viewer or saved through the attachment operations.
#pragma once

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

// Fills the builder and loader of `cert_archive`.
void register_cert_archive_page(MainPage& page);

}  // namespace vamor::client::assistant
