// The start-up prompt of the update check: 3.5 s after a main page is built, a quiet check that
// offers a newer release when nothing else waits for the clerk's answer, unless that release was
// offered in this session already (admin::offer_update).
#include "client/extensions.hpp"
#include "client/pages/admin/update_check.hpp"
#include "client/pages/admin/update_pages.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "common/text.hpp"

namespace vamor::client::update {
namespace {

// Each outcome of the check goes to the log as one line, which is the only trace when it ends
// without a dialog.
void log(const std::string& message) { append_proof("_vamor_boot_proof.txt", message, ProofFolders::bundle, "pc_update"); }

std::string box(MainPage& page, const std::string& title, const std::string& text, const std::string& icon,
                const std::string& type = "ok") {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = type, .parent = {}});
}

// offer_update marks the release as offered before a dialog opens, so a second call for the same
// release returns at once, whatever the clerk answered the first time.
void prompt_on_ui(MainPage& page, const Json& result) {
    if (!admin::offer_update(page, result)) return;
    const Prompt p = prompt_for(result);
    // A forced release leaves no choice: both dialogs here have only the ok button, and the
    // address is opened as soon as the dialog returns.
    if (truthy(result.value("force", Json(false)))) {
        if (p.address.empty()) return void(box(page, "需要升级", p.text, "warning"));
        std::string text = p.text;
        // prompt_for puts the question at the very end, so rfind changes that one and leaves the
        // same words inside the release message alone. The literal must match the one in
        // prompt_for, otherwise the text stays a question under an ok button.
        if (const auto at = text.rfind("是否打开下载地址？"); at != std::string::npos)
            text.replace(at, std::string("是否打开下载地址？").size(), "将打开下载地址。");
        box(page, "需要升级", text, "info");
        try {
            open_address(p.address);
        } catch (const std::exception&) {
        }
        return;
    }
    if (p.address.empty()) return void(box(page, "发现新版本", p.text, "info"));
    if (box(page, "发现新版本", p.text, "question", "yesno") != "yes") return;
    try {
        open_address(p.address);
    } catch (const std::exception& e) {
        box(page, "打开失败", e.what(), "warning");
    }
}

}  // namespace

Prompt prompt_for(const Json& result) {
    Prompt p;
    // The preferred package's url comes first; the portal is used when "preferred" is no object or
    // its url is blank. A url of two spaces trims to empty and so falls back to the portal.
    if (const Json& pref = result.value("preferred", Json()); pref.is_object()) p.address = trim(string_at(pref, "url"));
    if (p.address.empty()) p.address = trim(string_at(result, "portal"));
    p.text = "发现新版本 " + string_at(result, "remote") + "\n当前版本 " + string_at(result, "local") + "\n来源：" +
             string_at(result, "source");
    if (const std::string m = trim(string_at(result, "message")); !m.empty()) p.text += "\n\n" + m;
    // The text ends in a question exactly when there is an address to open; prompt_on_ui chooses
    // its dialogs by the same test.
    p.text += p.address.empty() ? "\n\n请联系管理员发布 PC 安装包到内网 releases/pc。" : "\n\n是否打开下载地址？";
    return p;
}

void run_check_async(MainPage& page) {
    page.run_async(
        [conn = page.hooks.conn_mode, ips = page.hooks.lan_ips]() -> Json {
            try {
                const Json r = check_update(local_app_version(), Edition::linux, lan_view(conn, ips), load_update_settings());
                const bool newer = truthy(r.value("newer", Json(false)));
                const std::string versions = "local=" + string_at(r, "local") + " remote=" + string_at(r, "remote") +
                                             " src=" + string_at(r, "source");
                if (!newer) {
                    log("up_to_date " + versions);
                    // Null means nothing to offer. The handler below accepts only an object, so an
                    // up-to-date client and a failed check both end without a dialog.
                    return nullptr;
                }
                log("newer " + versions + " force=" + (truthy(r.value("force", Json(false))) ? "True" : "False"));
                return r;
            } catch (const std::exception& e) {
                log("check fail " + describe_failure(e));
                return nullptr;
            }
        },
        [&page](tk::Result<Json> r) {
            if (!r.ok() || !r.value().is_object()) return;
            // Nobody asked for it: it waits until the clerk has answered what is open.
            tk::when_nothing_waits(page.rt(), [&page, result = r.value()] { prompt_on_ui(page, result); }, page.life());
        });
}

}  // namespace vamor::client::update
