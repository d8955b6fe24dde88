/*
 * Shows a resident's ID photo beside the card and takes in new ones from a file, a camera or a
 * scanner. All three sources end in one upload step, whose success reloads the preview from the
 * service. Network calls run in the worker half of run_async and widgets are touched in its
 * completion half. Windows may close in between, so completions check that their widget still
 * exists. The label's current Tk image is the state to keep in order: whatever replaces it also
 * deletes it.
 */
#include "client/pages/households_residents/id_photo_panel.hpp"

#include <unistd.h>

#include "client/extensions.hpp"
#include "client/file_dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/id_photo_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "platform/camera.hpp"
#include "platform/scanner.hpp"

namespace vamor::client {
namespace {

namespace fs = std::filesystem;
constexpr const char* kProof = "_vamor_resident_photo.txt";
// Pixel size of the preview box; the width also sets the buttons and the wrapping of the hint, so
// the column keeps one width.
constexpr int kBoxW = 160, kBoxH = 200;

void proof(const std::string& message) { append_proof(kProof, message, ProofFolders::bundle); }

void box(MainPage& page, const tk::Widget& win, const std::string& title, const std::string& text,
         const std::string& icon = "info") {
    // Tk rejects a parent window that no longer exists, so a message for a closed card is shown
    // without one.
    tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = "ok",
                                 .parent = win.exists() ? win.path() : std::string()});
}

void show_text(const tk::Widget& preview, const std::string& text) {
    if (!preview.exists()) return;
    // The old image name is read before the option is cleared, and the image is deleted only once
    // the label has let go of it. Named Tk images are not freed when a widget stops using them.
    const std::string old = preview.cget("-image");
    preview.configure({"-image", "", "-text", text});
    if (!old.empty()) preview.rt().call({"image", "delete", old});
}

// Fetches the attachment list, lets choose_id_photo pick one, and downloads its preview bytes. A
// resident without a usable photo comes back as `none`, which is a normal result and not an error,
// so the label can tell the two apart.
void load_preview(MainPage& page, const IdPhotoPanel& panel, std::int64_t rid) {
    struct Loaded {
        bool none = false;
        std::string bytes;
    };
    // The worker half captures only the id by value and touches no widget, since Tk belongs to the
    // UI thread.
    page.rt().ui().run_async(
        [rid] {
            const Json list = api().get("/api/attachments", {{"entity_type", "resident"}, {"entity_id", std::to_string(rid)}});
            // The answer may be a bare array or an object with the array under "items"; a missing
            // "items" counts as an empty list.
            const auto aid = choose_id_photo(list.is_array() ? list : list.value("items", Json::array()));
            if (!aid) return Loaded{true, {}};
            return Loaded{false, api().get_bytes("/api/attachments/" + std::to_string(*aid) + "/preview")};
        },
        [preview = panel.preview](tk::Result<Loaded> r) {
            if (!preview.exists()) return;
            if (!r.ok()) {
                proof("refresh preview err: " + r.error());
                return show_text(preview, "加载失败");
            }
            if (r.value().none) return show_text(preview, "暂无证件照");
            // Decoding happens after the download, so bytes that arrive but are no image give
            // their own text, distinct from a failed load.
            const auto png = preview_png_base64(r.value().bytes, kBoxW, kBoxH);
            if (!png) {
                proof("preview decode fail: not an image");
                return show_text(preview, "预览失败");
            }
            tk::Runtime& rt = preview.rt();
            const std::string image = rt.call({"image", "create", "photo", "-format", "png", "-data", *png}).text();
            // Same order as in show_text: the label switches to the new image first, then the old
            // one is deleted.
            const std::string old = preview.cget("-image");
            preview.configure({"-image", image, "-text", ""});
            if (!old.empty()) rt.call({"image", "delete", old});
            // The photo goes with the card unless a later one has replaced it by then.
            preview.on_destroy([&rt, image] {
                // Every loaded photo adds its own handler, so after an upload the handler of the
                // replaced image names one that is already gone. Tk reports that as an error,
                // which is swallowed here.
                try {
                    rt.call({"image", "delete", image});
                } catch (const std::exception&) {
                }
            });
        },
        panel.preview.life());
}

void take_photo(MainPage& page, const IdPhotoPanel& panel, const tk::Widget& win, std::int64_t rid) {
    // A fresh name per capture in the system temporary folder.
    std::string pattern = (fs::temp_directory_path() / "vamor_cam_XXXXXX.jpg").string();
    // The 4 is the length of ".jpg": mkstemps needs the XXXXXX right before that suffix. It writes
    // the unique name into `pattern` and creates the file, so the name is reserved.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return box(page, win, "拍照失败", "无法创建临时文件", "error");
    // Only the name is needed from here on; the capture gets the path, not the descriptor.
    close(fd);
    const platform::CameraCapture c = platform::capture_frame(pattern);
    for (const auto& f : c.failures) proof(f);
    // On failure the reserved file is still on disk and no upload will follow to delete it, so it
    // is removed here.
    if (!c.ok) {
        std::error_code ec;
        fs::remove(pattern, ec);
        return box(page, win, "拍照失败", c.error, "error");
    }
    // With true, the upload takes over deleting the capture.
    upload_id_photo(page, panel, win, rid, pattern, true);
}

void scan_photo(MainPage& page, const IdPhotoPanel& panel, const tk::Widget& win, std::int64_t rid) {
    const platform::ScanOutcome s = platform::scan_page();
    std::string file = s.file ? s.file->string() : std::string();
    // Without a scanned file the user is warned and may pick an image saved by other scanner
    // software; cancelling that choice ends quietly.
    if (!s.file) {
        proof("wia fail: " + s.error);
        box(page, win, "扫描", "自动扫描不可用：" + s.error + "\n\n请选择扫描仪软件已保存的图片文件。", "warning");
        const auto chosen =
            choose_open(win, "选择扫描文件", {{"图片", ".jpg .jpeg .png .bmp .webp .tif .tiff"}, {"全部", "*"}});
        if (!chosen) return;
        file = chosen->string();
    }
    // remove_after stays false, so a file the user picked is left in place.
    upload_id_photo(page, panel, win, rid, file);
}

}  // namespace

void upload_id_photo(MainPage& page, const IdPhotoPanel& panel, const tk::Widget& win, std::int64_t rid,
                     const fs::path& file, bool remove_after) {
    page.rt().ui().run_async(
        [rid, file, remove_after] {
            // The destructor deletes the file when the worker lambda ends, whether the post
            // returned or threw. The error_code overload keeps a failed delete from throwing out
            // of the destructor.
            struct Remove {
                fs::path p;
                bool on;
                ~Remove() {
                    std::error_code ec;
                    if (on) fs::remove(p, ec);
                }
            } remove{file, remove_after};
            return api().post_multipart("/api/attachments",
                                        {{"entity_type", "resident"}, {"entity_id", std::to_string(rid)},
                                         {"category", kIdPhotoCategory}, {"remark", ""}},
                                        file);
        },
        [&page, panel, win, rid](tk::Result<Json> r) {
            // A failed upload leaves the present preview as it is.
            if (!r.ok()) {
                proof("upload err: " + r.error());
                return box(page, win, "失败", zh_err(r.error()), "error");
            }
            box(page, win, "完成", "证件照已上传");
            // The preview is asked for again instead of showing the local file, so the panel shows
            // what choose_id_photo selects among the stored attachments.
            load_preview(page, panel, rid);
        },
        win.life());
}

IdPhotoPanel build_id_photo_panel(MainPage& page, const tk::Widget& win, std::int64_t rid) {
    tk::Runtime& rt = page.rt();
    const tk::RoundedFrame frame(win, {.fill = "panel", .border = "line", .surface = win.cget("-background"),
                                       .radius = 10, .padding = 0});
    // A strip left of the window's first packed child (the card): the card keeps the window's
    // height, so the person's main facts show without scrolling.
    std::string first;
    // The panel's own frame is already a child of the window, so it is skipped, as are children
    // not managed by pack: "-before" needs a packed sibling.
    for (const auto& c : rt.call({"winfo", "children", win.path()}).elements())
        if (c.text() != frame.widget().path() && rt.call({"winfo", "manager", c.text()}).text() == "pack") {
            first = c.text();
            break;
        }
    if (first.empty())
        frame.widget().pack({"-side", "left", "-fill", "y", "-padx", tk::Obj::list({14, 0}), "-pady", 14});
    else
        frame.widget().pack({"-side", "left", "-fill", "y", "-padx", tk::Obj::list({14, 0}), "-pady", 14, "-before", first});
    const tk::Widget body = frame.body();
    const tk::Widget column = tk::create(body, "frame", {"-background", color("panel")});
    column.pack({"-side", "top", "-padx", 10, "-pady", 10, "-anchor", "n"});
    tk::create(column, "label", {"-text", "证件照", "-font", rt.font(font(13)), "-foreground", color("ink"), "-background",
                                 color("panel"), "-anchor", "w"})
        .pack({"-anchor", "w"});
    const tk::RoundedFrame holder(column, {.fill = "#EEF5F2", .border = "", .surface = "panel", .radius = 8, .padding = 0});
    holder.widget().pack({"-anchor", "w", "-pady", tk::Obj::list({4, 0})});
    // A fixed box: a photo never makes the panel larger, and the short texts fit it.
    const tk::Widget sized = tk::create(holder.body(), "frame", {"-background", "#EEF5F2", "-width", kBoxW, "-height", kBoxH});
    sized.pack({"-fill", "both"});
    // Without this the frame would shrink or grow to fit its label, and the fixed width and height
    // would have no effect.
    rt.call({"pack", "propagate", sized.path(), 0});
    const tk::Widget shown = tk::create(sized, "label",
                                        {"-text", "加载中…", "-font", rt.font(font(12)), "-foreground", color("muted"),
                                         "-background", "#EEF5F2", "-compound", "center"});
    shown.pack({"-fill", "both", "-expand", 1});
    // The hint wraps at the photo's width, a fixed length: nothing here follows a <Configure>.
    tk::create(column, "label",
               {"-text", "上传后作为主证件照显示；其它材料仍可用「附件 / 证件」管理。", "-font", rt.font(font(11)),
                "-foreground", color("muted"), "-background", color("panel"), "-wraplength", kBoxW, "-justify", "left",
                "-anchor", "w"})
        .pack({"-anchor", "w", "-pady", tk::Obj::list({8, 8})});
    // The button callbacks copy this value while `buttons` is still empty; they rely only on the
    // preview widget in it.
    IdPhotoPanel panel{frame.widget(), shown, {}};
    // Wraps a button's action so that write permission is checked at each click, in addition to
    // the one-time disabling below.
    const auto guarded = [&page, win](std::function<void()> fn) {
        return [&page, win, fn] {
            if (!page.can_write) return box(page, win, "提示", "当前账号无写入权限");
            fn();
        };
    };
    const tk::Widget choose = list_button(column, "选择上传", ListButtonStyle::accent, kBoxW, guarded([&page, panel, win, rid] {
        const auto file = choose_open(win, "选择证件照", {{"图片", ".jpg .jpeg .png .bmp .webp"}, {"全部", "*"}});
        if (file) upload_id_photo(page, panel, win, rid, file->string());
    }), 34);
    const tk::Widget camera = list_button(column, "拍照上传", ListButtonStyle::soft, kBoxW,
                                          guarded([&page, panel, win, rid] { take_photo(page, panel, win, rid); }), 34);
    const tk::Widget scanner = list_button(column, "扫描上传", ListButtonStyle::soft, kBoxW,
                                           guarded([&page, panel, win, rid] { scan_photo(page, panel, win, rid); }), 34);
    int i = 0;
    for (const tk::Widget& b : {choose, camera, scanner}) {
        // The first button gets no gap above it and the next two get 6 pixels.
        b.pack({"-side", "top", "-anchor", "w", "-pady", tk::Obj::list({i++ ? 6 : 0, 0})});
        if (!page.can_write) disable_list_button(b);
    }
    proof("photo panel injected rid=" + std::to_string(rid));
    load_preview(page, panel, rid);
    panel.buttons = {choose, camera, scanner};
    return panel;
}

}  // namespace vamor::client
