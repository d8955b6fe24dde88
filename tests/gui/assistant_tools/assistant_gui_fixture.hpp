// The assistant-tools pages on a real main page over the real service: the administration
// fixture's sign-in, file answers and dialog helpers, a generated village and the page's widgets
// found by what they show.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/xlsx_reader.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "support/scoped_env.hpp"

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
    // A recording xdg-open first on PATH for the rest of the test: each start writes its argument
    // count and first argument, one a line, to viewed() (made whole, by a rename).
    void record_viewer() {
        const std::filesystem::path bin = viewer_dir.path() / "bin";
        std::filesystem::create_directories(bin);
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << viewed().string() << ".tmp'\nmv '" << viewed().string()
                   << ".tmp' '" << viewed().string() << "'\n";
        }
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        viewer_path = std::make_unique<vamor::test::ScopedEnv>("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    std::filesystem::path viewed() const { return viewer_dir.path() / "opened.txt"; }
    // The one file the viewer was given; fails the test when it was given another count of arguments.
    std::filesystem::path viewed_file() {
        if (!pump_until([&] { return std::filesystem::exists(viewed()); })) return {};
        const std::string said = read_file(viewed());
        EXPECT_EQ(said.substr(0, 2), "1\n") << said;
        return said.size() > 3 ? said.substr(2, said.size() - 3) : std::string();
    }
    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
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

    vamor::test::TempDir viewer_dir;
    std::unique_ptr<vamor::test::ScopedEnv> viewer_path;
};

}  // namespace vamor::client::tk::test
