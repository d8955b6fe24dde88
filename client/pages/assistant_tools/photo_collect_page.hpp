// 照片收集 (`photo_collect`): the photos cadres upload from the phone by category, meeting type,
// slot, month and keyword, opened in the system's viewer or saved where the clerk chooses.
#pragma once

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

// Fills the builder and loader of `photo_collect`.
void register_photo_collect_page(MainPage& page);

}  // namespace vamor::client::assistant
