/*
 * Saves a kind's list, as filtered on its page, to a workbook the clerk names. Most kinds go
 * straight from the save dialog to the download; residents first pass through a dialog whose
 * fields are laid over the page's filters to make the query. Both ways end in download_export,
 * which fetches and writes in the background while a working note is shown.
 */
#include "client/list_page/list_export.hpp"

#include <algorithm>
#include <memory>

#include "client/file_dialogs.hpp"
#include "client/list_page/list_page_filters.hpp"
#include "client/look.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::client {
namespace {

namespace fs = std::filesystem;

// The first entry is the dialog's default. full_years looks for "足月" in the chosen label, so a new
// wording must keep that word in the first and out of the second.
const std::vector<std::string> kAlgorithms{"足月（满周岁）", "按年份"};
// The first entry also stands in when the page's filter holds none of these.
const std::vector<std::string> kLifeChoices{"在世", "全部", "去世"};

bool full_years(const std::string& algorithm) { return algorithm.find("足月") != std::string::npos; }

// Sets a key to one value, or removes it when there is none. All earlier pairs of the key go
// first, as the list could otherwise send it twice: page=3 set to "1" leaves a single page=1, now
// at the end.
void set_param(Params& p, const std::string& key, const std::optional<std::string>& value) {
    p.erase(std::remove_if(p.begin(), p.end(), [&key](const auto& kv) { return kv.first == key; }), p.end());
    if (value) p.emplace_back(key, *value);
}

void message(MainPage& page, const std::string& title, const std::string& text, const std::string& icon) {
    tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = "ok", .parent = {}});
}

// Saves the export at `path` with `params` into `file` in the background.
void download_export(MainPage& page, const std::string& path, Params params, const fs::path& file) {
    // The returned function takes the note away; it is called first in the result handler, on
    // success and failure alike, so the note does not stay behind the message.
    auto finished = show_working(page.widget(), "正在导出…");
    page.run_async(
        [path, params = std::move(params), file] {
            const std::string bytes = api().get_bytes(path, params, kBytesTimeout);
            try {
                platform::write_file_atomic(file, bytes, 0644);
            } catch (const std::exception&) {
                throw ClientError("无法写入文件：" + file.string());
            }
        },
        [&page, file, finished](tk::Result<void> r) {
            finished();
            if (r.ok()) return message(page, "完成", "已导出到\n" + file.string(), "info");
            message(page, "导出失败", zh_err(r.error()), "error");
        });
}

}  // namespace

Params resident_export_params(Params list, const std::string& age_min, const std::string& age_max,
                              const std::string& algorithm, const std::string& life_status) {
    // The page the clerk is on must not limit the export, so the list's own paging is overwritten.
    set_param(list, "page", "1");
    set_param(list, "page_size", "5000");
    set_param(list, "life_status", trim(life_status).empty() ? std::string("在世") : trim(life_status));
    set_param(list, "age_mode", full_years(algorithm) ? "full" : "year");
    // Blank text becomes nullopt, which makes set_param drop the key; " 80 " is sent as "80".
    const auto bound = [](const std::string& v) { return trim(v).empty() ? std::nullopt : std::optional(trim(v)); };
    set_param(list, "age_min", bound(age_min));
    set_param(list, "age_max", bound(age_max));
    return list;
}

// A lower bound of 80, no upper one and full years give "居民_80~不限岁_足月.xlsx".
std::string resident_export_file_name(const std::string& age_min, const std::string& age_max,
                                      const std::string& algorithm) {
    const auto shown = [](const std::string& v) { return trim(v).empty() ? std::string("不限") : trim(v); };
    return "居民_" + shown(age_min) + "~" + shown(age_max) + "岁_" + (full_years(algorithm) ? "足月" : "按年份") + ".xlsx";
}

void export_kind(MainPage& page, const std::string& kind) {
    // The dialog runs on by its own callbacks, so its view is not needed here.
    if (kind == "residents") return void(export_residents_dialog(page));
    const auto file = choose_save_xlsx(main_window(page), "导出", kind + ".xlsx");
    if (!file) return;
    download_export(page, "/api/export/" + kind, filter_params(page, kind), *file);
}

ResidentExportView export_residents_dialog(MainPage& page) {
    // Shared with the button's callback, which reads the fields long after this function has
    // returned; the caller gets a copy.
    auto v = std::make_shared<ResidentExportView>();
    // Wider than the 400 px fields need in our font, with the box's scroll bar beside them.
    v->shell = dialog_shell(page, "居民条件导出", "540x480");
    const tk::Widget& box = v->shell.box;
    const tk::Widget hint = tk::create(box, "label",
                                       {"-text", "可按年龄等条件导出；会叠加上方当前筛选（小组/性别等）。", "-font",
                                        box.rt().font(font(12)), "-foreground", color("muted"), "-background",
                                        box.cget("-background"), "-anchor", "w", "-justify", "left"});
    hint.pack({"-fill", "x", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 2})});
    tk::wrap_to_width(hint);

    std::map<std::string, std::string> hidden;
    std::string life;
    // Without filter fields for residents both stay empty, and the dialog opens with empty bounds
    // and "在世".
    if (const auto fv = page.filter_vars.find("residents"); fv != page.filter_vars.end()) {
        hidden = held_filters(page, "residents");
        if (const auto c = fv->second.combos.find("life_status"); c != fv->second.combos.end()) life = trim(c->second.value());
    }
    entry(box, "年龄下限（空=不限，如 80）", v->fields, "age_min", 400);
    entry(box, "年龄上限（空=不限）", v->fields, "age_max", 400);
    // Held age bounds are shown in the fields because the fields decide: resident_export_params
    // removes a bound whose field is empty, even if the list was filtered by it.
    for (const char* key : {"age_min", "age_max"})
        if (const auto it = hidden.find(key); it != hidden.end()) v->fields.at(key).set(trim(it->second));
    choice(box, "年龄算法", v->fields, "age_mode", kAlgorithms, kAlgorithms.front(), 400);
    const bool known = std::find(kLifeChoices.begin(), kLifeChoices.end(), life) != kLifeChoices.end();
    choice(box, "在世状态", v->fields, "life_status", kLifeChoices, known ? life : kLifeChoices.front(), 400);

    v->go = primary_btn(v->shell.card, "选择保存位置并导出", [&page, view = v] {
        const auto t = field_texts(view->fields);
        // An empty bound passes as no limit. The first bound that is not all digits is named in a
        // warning, and the dialog stays open for correction.
        for (const auto& [key, text] : {std::pair{"age_min", "年龄下限请填数字"}, std::pair{"age_max", "年龄上限请填数字"}})
            if (!t.at(key).empty() && !all_digits(t.at(key)))
                return void(tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "warning", .type = "ok",
                                                         .parent = view->shell.window.path()}));
        const auto file = choose_save_xlsx(view->shell.window, "导出居民",
                                           resident_export_file_name(t.at("age_min"), t.at("age_max"), t.at("age_mode")));
        // Cancelling the save dialog keeps this one open with its entries.
        if (!file) return;
        // The page's filters are read now, at the click, and the dialog's values then replace
        // those of the same keys.
        Params params = resident_export_params(filter_params(page, "residents"), t.at("age_min"), t.at("age_max"),
                                               t.at("age_mode"), t.at("life_status"));
        view->shell.close();
        download_export(page, "/api/export/residents", std::move(params), *file);
    });
    return *v;
}

}  // namespace vamor::client
