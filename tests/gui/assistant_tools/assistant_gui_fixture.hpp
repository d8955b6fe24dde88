// The assistant-tools pages on a real main page over the real service: the administration
// fixture's sign-in, file answers and dialog helpers, a generated village and the page's widgets
// found by what they show.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/xlsx_reader.hpp"
#include "gui/admin/admin_gui_fixture.hpp"

namespace vamor::client::tk::test {

class AssistantGuiTest : public AdminGuiTest {
protected:
    // `households` households of two living residents each (valid, distinct ID-card numbers) in
    // the groups 一组 and 二组; the first head is named with Tcl metacharacters.
    void seed_village(int households) {
        auto block = server.storage().block();
        auto& conn = block.conn();
        conn.execute("INSERT INTO village_groups(id, name, sort_order) VALUES(1, '一组', 1), (2, '二组', 2)");
        for (int i = 0; i < households; ++i) {
            const auto hh = conn.execute("INSERT INTO households(household_no, head_name, group_id) VALUES(%s,%s,%s)",
                                         {"H" + std::to_string(10000 + i), head_name(i), 1 + i % 2})
                                .lastrowid;
            for (int m = 0; m < 2; ++m)
                conn.execute("INSERT INTO residents(household_id, name, gender, relation, id_card, phone) "
                             "VALUES(%s,%s,%s,%s,%s,%s)",
                             {hh, m ? "李" + std::to_string(i) : head_name(i), m ? "女" : "男", m ? "配偶" : "户主",
                              "4305211960" + std::to_string(100000 + i * 2 + m).substr(0, 6) + "0" + std::to_string(m),
                              "1381234" + std::to_string(1000 + i % 9000)});
        }
    }
    static std::string head_name(int i) { return i == 0 ? "王[$x]{" : "王" + std::to_string(i); }

    // The widget below `path` of class `cls` showing `text`.
    std::string widget_with(const std::string& path, const std::string& cls, const std::string& text) {
        for (const auto& w : descendants(*rt, path))
            if (rt->call({"winfo", "class", w}).text() == cls && rt->call({w, "cget", "-text"}).text() == text) return w;
        return {};
    }
    // Texts of the buttons on page `kind`.
    std::vector<std::string> buttons_of(const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& w : descendants(*rt, page->pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Button") out.push_back(rt->call({w, "cget", "-text"}).text());
        return out;
    }
    bool has_button(const std::string& kind, const std::string& text) {
        const auto all = buttons_of(kind);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Presses the page's button `text` (nothing is waited for).
    void click(const std::string& kind, const std::string& text) { invoke_button(page->pages.at(kind).path(), text); }
    // Label texts of the page that start with `prefix`.
    std::string label_starting(const std::string& kind, const std::string& prefix) {
        for (const auto& w : descendants(*rt, page->pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Label") {
                const std::string t = rt->call({w, "cget", "-text"}).text();
                if (t.starts_with(prefix)) return t;
            }
        return {};
    }
    bool label_is(const std::string& kind, const std::string& text) {
        return pump_until([&] { return !widget_with(page->pages.at(kind).path(), "Label", text).empty(); });
    }
    // The combo boxes of the page, in the order they were made.
    std::vector<std::string> combos_of(const std::string& kind) { return of_class(page->pages.at(kind).path(), "TCombobox"); }
    std::vector<std::string> entries_of(const std::string& kind) { return of_class(page->pages.at(kind).path(), "TEntry"); }
    void set_entry(const std::string& entry, const std::string& text) {
        rt->call({"event", "generate", entry, "<FocusIn>"});  // the placeholder goes
        rt->call({entry, "delete", 0, "end"});
        rt->call({entry, "insert", 0, text});
    }
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The rows of the first sheet of the workbook at `p` as cell texts.
    static std::vector<std::vector<std::string>> workbook_rows(const std::filesystem::path& p) {
        const xlsx::Workbook wb(read_file(p));
        std::vector<std::vector<std::string>> out;
        for (const auto& row : wb.sheet(0).rows) {
            std::vector<std::string> cells;
            for (const auto& c : row.cells) cells.push_back(xlsx::cell_text(c));
            out.push_back(std::move(cells));
        }
        return out;
    }
};

}  // namespace vamor::client::tk::test
