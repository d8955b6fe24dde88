/*
 * Sends files to the attachments endpoint and brings stored ones back, into a viewer or to a path
 * the user picks. An upload goes from file chooser to form to a multipart post through
 * save_from_form. Previews and downloads fetch and write on a worker, then report in message boxes
 * from the completion callback. A preview that fails on the image route tries the download route,
 * and a type with no viewable name ends in the save dialog.
 */
#include "client/pages/households_residents/attachments_ui.hpp"

#include <fstream>
#include <memory>

#include "client/file_dialogs.hpp"
#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/preview_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client {
namespace {

namespace fs = std::filesystem;

// Closing before the test matters: buffered bytes may reach the disk only then, and a failure at
// that point still sets the stream's state. A file that could not be opened ends in the same
// throw.
void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw ClientError("无法写入文件：" + file.string());
}

std::string attachment_route(std::int64_t aid) { return "/api/attachments/" + std::to_string(aid) + "/download"; }

// What a preview ended with.
struct PreviewOutcome {
    // Unset after a success and also with save_instead, so the callback looks at save_instead
    // first.
    std::optional<std::string> failure;  // the first failure's message
    bool save_instead = false;           // a type that is not handed to a viewer
};

}  // namespace

void upload_attachment_dialog(MainPage& page, const std::string& entity_type, std::int64_t entity_id,
                              std::optional<std::int64_t> refresh_hid) {
    // Tested before the chooser, so that nobody picks a file they may not send.
    if (!page.can_write) return;
    const auto file = choose_open(main_window(page), "选择附件");
    if (!file) return;
    upload_attachment_form(page, entity_type, entity_id, *file, refresh_hid);
}

UploadView upload_attachment_form(MainPage& page, const std::string& entity_type, std::int64_t entity_id,
                                  const fs::path& file, std::optional<std::int64_t> refresh_hid) {
    UploadView v;
    v.shell = dialog_shell(page, "上传附件", "420x280");
    entry(v.shell.box, "类别(户口页/残疾证/低保证/其他)", v.fields, "category");
    v.fields.at("category").set("其他");
    entry(v.shell.box, "备注", v.fields, "remark");
    tk::create(v.shell.box, "label",
               {"-text", file.filename().string(), "-font", page.rt().font(font(11)), "-foreground", color("muted"),
                "-background", color("panel"), "-anchor", "w"})
        .pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    // The button's callback runs long after this function has returned `v`, so it holds a field
    // map of its own.
    auto fields = std::make_shared<FieldMap>(v.fields);
    const DialogShell shell = v.shell;
    // The callback needs the button it belongs to, which exists only once primary_btn has
    // returned. It captures this empty holder, which is filled below and read at the click.
    auto button = std::make_shared<tk::Widget>();
    v.upload = primary_btn(v.shell.card, "上传", [&page, shell, fields, button, entity_type, entity_id, file, refresh_hid] {
        // The fields are read here, at the click and on the Tk thread; the worker gets finished
        // strings and touches no widget.
        const Params form{{"entity_type", entity_type},
                          {"entity_id", std::to_string(entity_id)},
                          {"category", field_text(*fields, "category")},
                          {"remark", field_text(*fields, "remark")}};
        save_from_form(
            page, shell, *button, [form, file] { return api().post_multipart("/api/attachments", form, file); },
            [&page, refresh_hid](const Json&) {
                tk::show_message(page.rt(), {.title = "完成", .text = "附件已上传", .icon = "info", .type = "ok", .parent = {}});
                if (refresh_hid) open_dossier(page, *refresh_hid);
            },
            {.working = "上传中…"});
    });
    *button = v.upload;
    return v;
}

void show_in_viewer(const fs::path& file, const std::string& bytes, const Viewer& viewer) {
    write_bytes(file, bytes);
    // An empty std::function tests false and selects the system's viewer. A viewer answering false
    // becomes an exception, so preview_attachment treats it like a failed fetch.
    if (!(viewer ? viewer(file) : platform::open_in_viewer(file))) throw ClientError("没有可以打开此文件的查看程序");
}

void preview_attachment(MainPage& page, std::int64_t aid, const std::string& file_name, Viewer viewer) {
    // Called from the worker below, so a custom `viewer` runs off the Tk thread as well.
    const auto hand_over = [viewer](const fs::path& file, const std::string& bytes) { show_in_viewer(file, bytes, viewer); };
    page.run_async(
        [aid, file_name, hand_over]() -> PreviewOutcome {
            const std::string id = std::to_string(aid);
            std::string first;
            try {
                hand_over(platform::private_temp_dir() / preview_file_name(aid, file_name),
                          api().get_bytes("/api/attachments/" + id + "/preview"));
                return {};
            } catch (const std::exception& e) {
                // Kept for the case that the second attempt fails too: the message shown is this
                // one.
                first = zh_err(e.what());
            }
            try {
                const auto name = download_file_name(aid, file_name);
                // Decided from the name alone, before anything is fetched from the download route.
                if (!name) return {std::nullopt, true};
                hand_over(platform::private_temp_dir() / *name, api().get_bytes("/api/attachments/" + id + "/download"));
                return {};
            } catch (const std::exception&) {
                return {first, false};
            }
        },
        [&page, aid, file_name](tk::Result<PreviewOutcome> r) {
            // Both attempts turn their exceptions into an outcome, so this branch is for a failure
            // outside them. The trailing void() drops the result of show_message to fit a callback
            // that returns nothing.
            if (!r.ok()) return tk::show_message(page.rt(), {.title = "预览失败", .text = r.error(), .icon = "error", .type = "ok", .parent = {}}), void();
            const PreviewOutcome& out = r.value();
            // The save dialog has to wait for this callback, because the worker may not open
            // widgets.
            if (out.save_instead) return download_attachment(page, aid, file_name);
            if (out.failure)
                tk::show_message(page.rt(), {.title = "预览失败", .text = *out.failure, .icon = "error", .type = "ok", .parent = {}});
        });
}

void download_to_chosen(MainPage& page, const std::string& title, const std::string& proposed, const std::string& route) {
    if (const auto target = choose_save(main_window(page), title, proposed)) save_download_to(page, route, *target);
}

void save_download_to(MainPage& page, const std::string& route, const fs::path& target, std::function<void()> done) {
    // The write happens on the worker with the fetch, so an unwritable target arrives as a failed
    // result just as a refused request does.
    page.run_async([route, target] { write_bytes(target, api().get_bytes(route)); },
                   [&page, target, done](tk::Result<void> r) {
                       if (r.ok())
                           tk::show_message(page.rt(), {.title = "完成", .text = "已保存\n" + target.string(), .icon = "info", .type = "ok", .parent = {}});
                       else
                           tk::show_message(page.rt(), {.title = "下载失败", .text = zh_err(r.error()), .icon = "error", .type = "ok", .parent = {}});
                       // Runs after a failure too; it says that the attempt is over, not that the
                       // file is there.
                       if (done) done();
                   });
}

void download_attachment(MainPage& page, std::int64_t aid, const std::string& file_name) {
    // For aid 7 a blank name such as "  " proposes "attachment_7", while " a.pdf " proposes
    // "a.pdf".
    const std::string proposed = trim(file_name).empty() ? "attachment_" + std::to_string(aid) : trim(file_name);
    download_to_chosen(page, "保存附件", proposed, attachment_route(aid));
}

void save_attachment_to(MainPage& page, std::int64_t aid, const fs::path& target, std::function<void()> done) {
    save_download_to(page, attachment_route(aid), target, std::move(done));
}

}  // namespace vamor::client
