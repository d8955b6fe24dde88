/*
 * Runs two on-demand scans of the register and shows what they found in a table with a summary
 * line. Both pages share the same functions: a QualityKind supplies the texts, the path, the
 * columns and the rule functions, and a QualityPage holds the widgets and the last result. The
 * button leads to run_scan, which fetches the answer, keeps its list in `found` and fills the
 * table from it. A double-click leads to open_found, which turns the row id back into a position
 * in `found`, so table and list have to be replaced together.
 */
#include "client/pages/village_affairs/quality_pages.hpp"

#include <functional>
#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/village_affairs/quality_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// What tells the two pages apart.
struct QualityKind {
    // Key of the page in MainPage::builders.
    const char* kind;
    const char* button;
    const char* first_summary;
    const char* working;  // the summary while a run is on its way
    const char* path;
    const char* list_key;  // the answer's list
    std::vector<tk::Column> columns;
    // Gives the cell texts of one record in the order of `columns`; a change to one needs the same
    // change in the other.
    std::function<std::vector<std::string>(const Json&)> row;
    std::function<std::string(const Json&)> summary;
    // An empty result makes a double-click on the row do nothing.
    std::function<std::optional<QualityGoto>(const Json&)> leads_to;
};

struct QualityPage {
    std::optional<tk::Tree> tree;
    tk::Widget summary;
    std::string summary_text;    // of the last run, shown again when a run fails
    Json found = Json::array();  // groups or issues of the last run; row id = position
};

// Starts one run. The callback holds `s` by shared pointer, so the state outlives the builder's
// call, and `k` by reference, which works because both kinds are function-local statics.
void run_scan(MainPage& page, const QualityKind& k, const std::shared_ptr<QualityPage>& s) {
    s->summary.configure({"-text", k.working});
    page.run_async([path = std::string(k.path)] { return api().get(path); },
                   [&page, &k, s](tk::Result<Json> r) {
                       // Rows and `found` are not touched on failure, so the rows of the previous
                       // run can still be opened; just the working text is replaced by the earlier
                       // summary.
                       if (!r.ok()) {
                           if (s->summary.exists()) s->summary.configure({"-text", s->summary_text});
                           return page_message(page, "错误", zh_err(r.error()), "error");
                       }
                       const Json& answer = r.value();
                       // The type and key are tested before the lookup, so an answer of another
                       // shape empties the table.
                       s->found = answer.is_object() && answer.contains(k.list_key) && answer[k.list_key].is_array()
                                      ? answer[k.list_key]
                                      : Json::array();
                       std::vector<tk::Row> rows;
                       rows.reserve(s->found.size());
                       for (std::size_t i = 0; i < s->found.size(); ++i)
                           rows.push_back({.values = k.row(s->found[i]), .tags = {}, .id = std::to_string(i)});
                       // Row ids restart at "0" with each run, and a Tk treeview refuses an id it
                       // already holds, so the old rows have to go first.
                       s->tree->clear();
                       s->tree->insert_rows(std::move(rows));
                       s->summary_text = k.summary(answer);
                       s->summary.configure({"-text", s->summary_text});
                   });
}

// The page kind of the selected row's record; a household's dossier 300 ms after its list.
void open_found(MainPage& page, const QualityKind& k, const QualityPage& s, const std::string& item) {
    // The id is the position written by run_scan: "3" means found[3]. Text that std::stoul can't
    // convert, or a number past the end, ends the call without a message.
    std::size_t position = 0;
    try {
        position = std::stoul(item);
    } catch (const std::exception&) {
        return;
    }
    if (position >= s.found.size()) return;
    const auto target = k.leads_to(s.found[position]);
    // The order matters: the page is shown first, and a failed show_kind or a target without a
    // household stops before the timer is set.
    if (!target || !page.show_kind(target->kind) || !target->household) return;
    // The household id is copied into the callback because `target` is gone by the time the timer
    // fires.
    page.rt().ui().after(300, [&page, hid = *target->household] { open_dossier(page, hid); }, page.life());
}

// One state object is made per registration and shared by the builder and its handlers; every run
// of the builder points it at the new widgets.
void register_quality_page(MainPage& page, const QualityKind& k) {
    auto s = std::make_shared<QualityPage>();
    page.builders[k.kind] = [&page, &k, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(parent, k.columns, 18);
        s->tree = parts.tree;
        s->summary_text = k.first_summary;
        parts.bar.add(list_button(parts.bar.widget(), k.button, ListButtonStyle::accent, 100, [&page, &k, s] { run_scan(page, k, s); }));
        // The label takes its background from the bar it sits on, and long summaries wrap at 640
        // pixels.
        s->summary = tk::create(parts.bar.widget(), "label",
                                {"-text", k.first_summary, "-font", parent.rt().font(font(12)), "-foreground", color("ink2"),
                                 "-background", parts.bar.widget().cget("-background"), "-anchor", "w", "-justify", "left",
                                 "-wraplength", 640});
        parts.bar.add(s->summary);
        parts.tree.on_double_click([&page, &k, s](const std::string& item) {
            // The table's selection wins over the row named by the event, which is used when
            // nothing is selected.
            const auto chosen = s->tree->selection();
            open_found(page, k, *s, chosen.empty() ? item : chosen.front());
        });
    };
}

// Built on the first call and kept until the program ends, as the page handlers keep references to
// it. The five columns match the five values of duplicate_row.
const QualityKind& DUPLICATES() {
    static const QualityKind k{"duplicates", "开始扫描", "点击「开始扫描」查找疑似同一人", "扫描中…", "/api/quality/duplicates", "groups",
                               {text_column("severity", "级别", 50, true), text_column("type", "类型", 120),
                                text_column("title", "说明", 280), text_column("names", "涉及姓名", 200),
                                text_column("ids", "居民ID", 160, true)},
                               duplicate_row, duplicate_summary, duplicate_goto};
    return k;
}

// Same lifetime as DUPLICATES(); the four columns match the four values of checkup_row, and the
// list is read from "items" instead of "groups".
const QualityKind& CHECKUP() {
    static const QualityKind k{"checkup", "开始体检", "点击「开始体检」检查数据完整性", "体检中…", "/api/quality/checkup", "items",
                               {text_column("severity", "级别", 50, true), text_column("type", "类型", 140),
                                text_column("title", "问题", 520), text_column("ref", "关联", 100, true)},
                               checkup_row, checkup_summary, checkup_goto};
    return k;
}

}  // namespace

void register_quality_pages(MainPage& page) {
    register_quality_page(page, DUPLICATES());
    register_quality_page(page, CHECKUP());
}

}  // namespace vamor::client
