/*
 * Hooks the assistant tools into the main page by calling one register function per page. The
 * certificate archive's function, for instance, just stores callbacks that build and load its tab
 * later; they keep a reference to the page, so it must stay alive as long as they can run.
 */
#include "client/pages/assistant_tools/assistant_tools_pages.hpp"

#include "client/pages/assistant_tools/farm_page.hpp"
#include "client/pages/assistant_tools/cert_archive_page.hpp"
#include "client/pages/assistant_tools/docs_page.hpp"
#include "client/pages/assistant_tools/head_card_page.hpp"
#include "client/pages/assistant_tools/image_search_page.hpp"
#include "client/pages/assistant_tools/money_pages.hpp"
#include "client/pages/assistant_tools/photo_collect_page.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

void register_assistant_tools_pages(MainPage& page) {
    assistant::register_head_card_page(page);
    assistant::register_ledger_page(page);
    assistant::register_reimburse_page(page);
    assistant::register_farm_page(page);
    assistant::register_cert_archive_page(page);
    assistant::register_docs_page(page);
    assistant::register_photo_collect_page(page);
    assistant::register_image_search_page(page);
}

}  // namespace vamor::client
