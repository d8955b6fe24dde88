/*
 * Turns the answers of the three farm report requests into modal windows. The dashboard is a list
 * of text lines, while the village and planter summaries turn each record into a table row and
 * pass the rows, with a total line, to table_window. Nothing is requested or kept here: each
 * window is built once from the answer it is given.
 */
#include "client/dialogs.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/assistant_tools/farm_page.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client::assistant {
namespace {

// A missing key reaches farm_fmt as a null Json, so missing and null areas are formatted alike.
std::string area(const Json& record, const char* key) { return farm_fmt(record.value(key, Json())); }

// A modal window titled `title` (900×520) with a table of `columns` filled from `rows` and the
// total line under it.
void table_window(MainPage& page, const std::string& title, const std::vector<tk::Column>& columns,
                  std::vector<tk::Row> rows, const std::string& total) {
    const DialogShell shell = dialog_shell(page, title, "900x520");
    const tk::Tree table(shell.box, columns, 10);
    table.widget().pack({"-fill", "both", "-expand", 1, "-padx", 10});
    table.insert_rows(std::move(rows));
    // The padding list gives 10 above the line and 0 below it.
    line_label(shell.box, total, 13).pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
    // The closure keeps its own copy of the shell, because it runs long after this function has
    // returned.
    primary_btn(shell.card, "关闭", [shell] { shell.close(); });
}

// The width is also the minimum: a column may stretch with the window but does not get narrower
// than this.
tk::Column col(const std::string& key, const std::string& heading, int width) {
    return {.key = key, .heading = heading, .width = width, .anchor = "w", .min_width = width, .stretch = true,
            .fits_values = true};
}

}  // namespace

void farm_dashboard_window(MainPage& page, const Json& a) {
    const DialogShell shell = dialog_shell(page, "种田数据分析", "560x420");
    // The two head counts are shown through record_text, while the land and crop figures go
    // through farm_fmt.
    const std::vector<std::string> lines{
        "户数：" + record_text(a, "plots"),
        "耕地：" + area(a, "land") + " 亩",
        "已分解：" + area(a, "split") + " 亩",
        "未分解：" + area(a, "unsplit") + " 亩",
        "种植人数：" + record_text(a, "planters"),
        "早稻：" + area(a, "early") + "\u3000中稻：" + area(a, "middle"),
        "晚稻：" + area(a, "late") + "\u3000再生稻：" + area(a, "ratoon")};
    for (const std::string& line : lines)
        line_label(shell.box, line, 14, "ink").pack({"-fill", "x", "-padx", 10, "-pady", 4});
    primary_btn(shell.card, "关闭", [shell] { shell.close(); });
}

void farm_village_summary_window(MainPage& page, const Json& a) {
    std::vector<tk::Row> rows;
    // The ten values match the ten columns below by position and not by key: land_area fills the
    // column `land`. A new column needs its value at the same place in this list.
    for (const Json& g : a.value("groups", Json::array()))
        rows.push_back({{record_text(g, "village"), record_text(g, "group_name"), record_text(g, "households"),
                         area(g, "land_area"), area(g, "split_area"), area(g, "left_area"), area(g, "early_rice"),
                         area(g, "middle_rice"), area(g, "late_rice"), area(g, "ratoon_rice")},
                        {}});
    // An answer without `total` gives an empty object, so the total line can still be put
    // together.
    const Json total = a.value("total", Json::object());
    table_window(page, "村组汇总",
                 {col("village", "村", 100), col("group_name", "组", 80), col("households", "户数", 80),
                  col("land", "耕地", 80), col("split", "已分解", 80), col("left", "未分解", 80), col("early", "早稻", 80),
                  col("middle", "中稻", 80), col("late", "晚稻", 80), col("ratoon", "再生稻", 80)},
                 std::move(rows),
                 "合计：" + record_text(total, "groups") + " 组 · " + record_text(total, "households") + " 户 · 耕地 " +
                     area(total, "land_area") + " 亩");
}

void farm_planter_summary_window(MainPage& page, const Json& a) {
    std::vector<tk::Row> rows;
    // Nine values for nine columns, again by position: groups_cnt stands under 组数 and the names of
    // those groups under 组别.
    for (const Json& p : a.value("rows", Json::array()))
        rows.push_back({{record_text(p, "planter_name"), record_text(p, "plots"), record_text(p, "groups_cnt"),
                         record_text(p, "group_names"), area(p, "area"), area(p, "early_rice"), area(p, "middle_rice"),
                         area(p, "late_rice"), area(p, "ratoon_rice")},
                        {}});
    // As in the village summary, a missing `total` becomes an empty object.
    const Json total = a.value("total", Json::object());
    table_window(page, "种植人汇总",
                 {col("planter", "种植人", 90), col("plots", "户数", 90), col("groups", "组数", 90),
                  col("group_names", "组别", 160), col("area", "面积", 90), col("early", "早稻", 90), col("middle", "中稻", 90),
                  col("late", "晚稻", 90), col("ratoon", "再生稻", 90)},
                 std::move(rows),
                 "合计：" + record_text(total, "planters") + " 人 · 面积 " + area(total, "area") + " 亩");
}

}  // namespace vamor::client::assistant
