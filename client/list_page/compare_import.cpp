/*
 * Replaces all data of one kind from a workbook in steps the clerk confirms. The first dialog
 * leads either to saving a template or to posting a chosen file for comparison. The comparison's
 * answer becomes a summary, and only a yes to it posts the same file again to replace the data,
 * after which the page showing the kind is reloaded. In each step the first function given to
 * run_async does the service call or file write, and the second takes the result and speaks to the
 * clerk. The answers are read leniently, so a missing count or text never stops the sequence.
 */
#include "client/list_page/compare_import.hpp"

#include <map>

#include "client/file_dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::client {
namespace {

namespace fs = std::filesystem;

// A count as text, whatever form the answer gives it: 12 and "12" both give "12", and 12.0 is cut
// to a whole number. A missing key, null, an empty string or an answer that is no object gives
// "0", which compare_summary relies on when it tests for deceased rows.
std::string count_at(const Json& answer, const char* key) {
    const Json& v = answer.is_object() ? answer.value(key, Json()) : Json();
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number()) return std::to_string(static_cast<std::int64_t>(v.get<double>()));
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    return "0";
}

// Missing and null give an empty text, so that compare_summary can fall back to its own label;
// other values that are not strings come out as JSON.
std::string text_at(const Json& answer, const char* key) {
    if (!answer.is_object()) return {};
    const Json& v = answer.value(key, Json());
    if (v.is_string()) return v.get<std::string>();
    return v.is_null() ? std::string() : v.dump();
}

// Strings are taken as they are because dump() would put quotes around them: 2024 and "2024" both
// read 2024.
std::string item_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Gives the name of the button pressed; compare_import_kind compares it with "yes" and "no".
std::string ask(MainPage& page, const std::string& title, const std::string& text, const std::string& type) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = type, .parent = {}});
}

void tell(MainPage& page, const std::string& title, const std::string& text, const std::string& icon) {
    tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = "ok", .parent = {}});
}

// The background functions hold copies of the kind and the path, as they run on after this
// function has returned.
void download_template(MainPage& page, const std::string& kind) {
    const auto file = choose_save_xlsx(main_window(page), "保存对比模板", "compare_template_" + kind + ".xlsx");
    if (!file) return;
    page.run_async(
        [kind, file = *file] {
            const std::string bytes = api().get_bytes("/api/import/compare-template/" + kind);
            // Only the write is wrapped, so a failed download keeps its own message while a failed
            // write names the file.
            try {
                platform::write_file_atomic(file, bytes, 0644);
            } catch (const std::exception&) {
                throw ClientError("无法写入文件：" + file.string());
            }
        },
        [&page, file = *file](tk::Result<void> r) {
            if (!r.ok()) return tell(page, "失败", zh_err(r.error()), "error");
            tell(page, "完成", "模板已保存：\n" + file.string() + "\n填好后再次点「对比导入」并选「否」。", "info");
        });
}

// Rows the service refused do not make the result a failure: they are listed by
// replace_result_text and the page is still reloaded. A failed call leaves the page as it was.
void replace_with(MainPage& page, const std::string& kind, const fs::path& file) {
    page.run_async([kind, file] { return api().post_file("/api/import/replace/" + kind, file); },
                   [&page, kind](tk::Result<Json> r) {
                       if (!r.ok()) return tell(page, "导入失败", zh_err(r.error()), "error");
                       tell(page, "导入完成", replace_result_text(r.value()), "info");
                       reload_after_import(page, kind);
                   });
}

void compare_with(MainPage& page, const std::string& kind) {
    const auto file = choose_open_xlsx(main_window(page), "选择已填好的对比导入 Excel");
    if (!file) return;
    page.run_async([kind, file = *file] { return api().post_file("/api/import/compare/" + kind, file); },
                   [&page, kind, file = *file](tk::Result<Json> r) {
                       if (!r.ok()) return tell(page, "对比失败", zh_err(r.error()), "error");
                       const std::string summary = tk::lines_for_box(page.rt(), compare_summary(kind, r.value()));
                       // Nothing has been replaced up to here; any answer but a yes ends the
                       // sequence without a second post.
                       if (!tk::ask_to_destroy(page.rt(), {.title = "确认全量替换", .text = summary, .icon = "warning", .parent = {}}))
                           return;
                       replace_with(page, kind, file);
                   });
}

}  // namespace

std::string import_kind_label(const std::string& kind) {
    static const std::map<std::string, std::string> labels{
        {"houses", "房屋"},           {"households", "户籍户"},        {"residents", "居民"},
        {"veterans", "军人"},         {"party_members", "党员信息"},   {"disabled_persons", "残疾人"},
        {"dibao_households", "低保户"}, {"tekun_households", "特困户"}, {"farm_subsidies", "种田补贴"},
        {"head_onecards", "一卡通"}};
    const auto it = labels.find(kind);
    return it == labels.end() ? kind : it->second;
}

// The service's own label goes before ours. Counts pass through count_at, so an answer lacking
// some of them still gives a full summary with zeros.
std::string compare_summary(const std::string& kind, const Json& answer) {
    std::string label = text_at(answer, "label");
    if (label.empty()) label = import_kind_label(kind);
    std::string out = "「" + label + "」对比结果\n";
    out += "文件 " + count_at(answer, "file_rows") + " 行 / 库中 " + count_at(answer, "db_rows") + " 行\n";
    std::string removed = count_at(answer, "removed");
    // The deceased are a part of the removed, not added to them: 12 removed with 3 deceased reads
    // "12（其中已故 3）". Without deceased the bracket is left out.
    if (const std::string dead = count_at(answer, "removed_deceased"); dead != "0") removed += "（其中已故 " + dead + "）";
    out += "新增 " + count_at(answer, "added") + " · 变更 " + count_at(answer, "changed") + " · 删除 " + removed +
           " · 不变 " + count_at(answer, "unchanged") + "\n";
    // Only kinds whose answer carries a filled list of years get this line; [2023, 2024] becomes
    // "2023, 2024".
    if (answer.is_object())
        if (const auto years = answer.find("years"); years != answer.end() && years->is_array() && !years->empty()) {
            std::string joined;
            for (const Json& y : *years) joined += (joined.empty() ? "" : ", ") + item_text(y);
            out += "涉及年度：" + joined + "\n";
        }
    out += "\n" + text_at(answer, "warning") + "\n\n是否立即清空原数据并导入？";
    return out;
}

// With 120 deleted, 118 created and two errors, the text is the line of counts, a blank line,
// "部分失败：" and one line for each error. The cap keeps the box from growing with the number of bad
// rows.
std::string replace_result_text(const Json& answer) {
    std::string out = "已删除 " + count_at(answer, "deleted") + " 条，写入 " + count_at(answer, "created") + " 条";
    if (answer.is_object())
        if (const auto errors = answer.find("errors"); errors != answer.end() && errors->is_array() && !errors->empty()) {
            out += "\n\n部分失败：";
            for (std::size_t i = 0; i < errors->size() && i < 15; ++i) out += "\n" + item_text((*errors)[i]);
        }
    return out;
}

void compare_import_kind(MainPage& page, const std::string& kind) {
    if (!page.can_write) return tell(page, "提示", "只读账号无导入权限", "warning");
    const std::string answer =
        ask(page, "对比导入",
            "「" + import_kind_label(kind) +
                "」对比导入流程：\n1. 是 = 先下载模板\n2. 否 = 选择已填好的 Excel，先对比再确认替换\n3. 取消 = 退出\n\n"
                "确认导入后会删除系统中该类原数据，再写入文件新数据，并记录居民待遇履历。",
            "yesnocancel");
    // Cancel matches neither answer and falls through, so nothing happens.
    if (answer == "yes") return download_template(page, kind);
    if (answer == "no") compare_with(page, kind);
}

void reload_after_import(MainPage& page, const std::string& kind) {
    // Kinds kept on pages of their own are reloaded by those pages' loaders.
    static const std::map<std::string, std::string> own_pages{
        {"farm_subsidies", "farm_subsidy"}, {"head_onecards", "head_card"}, {"party_members", "party_members"}};
    // The page's name may differ from the kind's: farm_subsidies is looked up as farm_subsidy.
    if (const auto it = own_pages.find(kind); it != own_pages.end()) {
        const auto loader = page.loaders.find(it->second);
        if (loader != page.loaders.end() && loader->second) {
            // With a loader present the function ends here either way: a page without an entry in
            // page.pages has nothing to refresh, and the kind must not go on to load_list.
            if (page.pages.count(it->second)) loader->second();
            return;
        }
        // Without a loader only party_members goes on to the common list; the other two kinds
        // stop.
        if (kind != "party_members") return;
    }
    // A kind without a tab definition is left alone, since applying a list's answer needs that
    // definition.
    if (find_tab_def(kind)) load_list(page, kind);
}

}  // namespace vamor::client
