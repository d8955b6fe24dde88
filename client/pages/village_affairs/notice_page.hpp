// 通知公告 (page kind `notices`): the office's notices, searched; writers publish, edit and delete
// them. Saves and deletes run on a worker like every call of the service, the form's 保存
// disabled until the answer; a refused save leaves the form open with what was typed.
#pragma once

#include <optional>

#include "client/dialogs.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// Registers the page's builder and loader.
void register_notice_page(MainPage& page);

// Where a notice is read: the workbench's viewer (520×420, "（无正文）" for no content) or the
// notice page's (520×400, an empty content stays empty).
enum class NoticeViewer { workbench, notice_page };
// A dialog titled with the notice's title (or 通知): author and time, the content read-only, 关闭.
DialogShell show_notice(MainPage& page, const Json& notice, NoticeViewer where);

struct NoticeFormView {
    DialogShell shell;
    tk::Widget title, content, pinned, save;  // entry, text box, check button, 保存
};
// "发布通知", or "编辑通知" for `edited`; after a save the page's table reloads.
NoticeFormView notice_form(MainPage& page, const std::optional<Json>& edited = std::nullopt);

}  // namespace vamor::client
