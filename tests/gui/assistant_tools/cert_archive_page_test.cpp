// 证件归档 on a real main page over the real service: the certificates of residents and households
// with search and category, 查看 through a recording xdg-open first on PATH (viewable files only,
// from the private temporary folder, under a viewable extension whatever the stored type says), 下载 byte for byte, and names with Tcl characters shown as
// they are.
#include <fstream>
#include <sstream>

#include "gui/assistant_tools/assistant_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

class CertArchiveTest : public AssistantGuiTest {
protected:
    std::int64_t attach(const std::string& type, std::int64_t id, const std::string& name, const std::string& bytes,
                        const std::string& category) {
        return attach_file(dir.path() / name, bytes, type, id, category);
    }
    std::string view() { return of_class(page->pages.at("cert_archive").path(), "Treeview").at(0); }
    std::string entry() { return of_class(page->pages.at("cert_archive").path(), "TEntry").at(0); }
    std::string combo() { return of_class(page->pages.at("cert_archive").path(), "TCombobox").at(0); }
    bool rows_are(std::size_t n) {
        return pump_until([&] { return rows_of(view()).size() == n; });
    }
    vamor::test::TempDir dir;
};

TEST_F(CertArchiveTest, ListsFiltersPreviewsAndDownloads) {
    record_viewer();

    seed_village(2);
    const auto head = vamor::test::value(server, "SELECT id FROM residents WHERE name=%s", {head_name(0)}).get<std::int64_t>();
    const auto hid = vamor::test::value(server, "SELECT household_id FROM residents WHERE id=%s", {head}).get<std::int64_t>();
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
    const auto card = attach("resident", head, "身份证[正面].png", png, "身份证");
    const auto book = attach("household", hid, "户口本.sh", "#!/bin/sh\necho run\n", "户口本");

    page->show_kind("cert_archive");
    ASSERT_TRUE(rows_are(2));
    const auto rows = rows_of(view());
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        std::to_string(card) + "|" + head_name(0) + "|身份证|身份证[正面].png|居民#" + std::to_string(head) + "|" +
                            rt->call({view(), "set", std::to_string(card), "created_at"}).text()),
              rows.end());
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [&](const std::string& r) {
                               return r.rfind(std::to_string(book) + "|王[$x]{|户口本|户口本.sh|户籍户#" + std::to_string(hid) + "|", 0) == 0;
                           }),
              rows.end());

    // The category and the search narrow the list.
    rt->call({combo(), "set", "户口本"});
    click("cert_archive", "查询");
    ASSERT_TRUE(rows_are(1));
    EXPECT_EQ(rows_of(view())[0].rfind(std::to_string(book) + "|", 0), 0u);
    rt->call({combo(), "set", "全部类别"});
    set_entry(entry(), "正面");
    click("cert_archive", "查询");
    ASSERT_TRUE(pump_until([&] { return rows_of(view()).size() == 1 && rows_of(view())[0].rfind(std::to_string(card) + "|", 0) == 0; }));

    // Nothing selected: a note, nothing opened.
    click("cert_archive", "查看");
    EXPECT_TRUE(box_shown("提示|请先选择一条证件"));
    click("cert_archive", "下载");
    EXPECT_TRUE(box_shown("提示|请先选择一条证件"));

    // 查看: the image from the private folder, one argument.
    rt->call({view(), "selection", "set", std::to_string(card)});
    click("cert_archive", "查看");
    const fs::path shown = viewed_file();
    EXPECT_EQ(read_file(shown), png);
    EXPECT_EQ(mode_of(shown.parent_path()), 0700u);

    // 下载: byte for byte where the dialog said.
    const fs::path saved = dir.path() / "out.png";
    answer_file(saved.string());
    click("cert_archive", "下载");
    ASSERT_TRUE(box_shown("完成|已保存\n" + saved.string()));
    EXPECT_EQ(read_file(saved), png);

    // A file of a type the desktop would run is not handed to the viewer.
    fs::remove(viewed());
    set_entry(entry(), "");
    click("cert_archive", "查询");
    ASSERT_TRUE(rows_are(2));
    rt->call({view(), "selection", "set", std::to_string(book)});
    answer_file("");
    click("cert_archive", "查看");
    bool waited = false;
    rt->ui().after(400, [&] { waited = true; });
    pump_until([&] { return waited; });
    EXPECT_FALSE(fs::exists(viewed()));

    // A certificate stored as an image under a name the desktop would run reaches the viewer as ".jpg".
    const auto runnable = attach("resident", head, "证件058188.desktop", png, "身份证");
    vamor::test::exec(server, "UPDATE attachments SET mime_type='image/png' WHERE id=%s", {runnable});
    set_entry(entry(), "证件058188");
    click("cert_archive", "查询");
    ASSERT_TRUE(pump_until([&] { return rows_of(view()).size() == 1 && rows_of(view())[0].rfind(std::to_string(runnable) + "|", 0) == 0; }));
    rt->call({view(), "selection", "set", std::to_string(runnable)});
    click("cert_archive", "查看");
    const fs::path renamed = viewed_file();
    EXPECT_EQ(renamed.filename(), "vamor_preview_" + std::to_string(runnable) + ".jpg");
    EXPECT_EQ(read_file(renamed), png);
}

}  // namespace
}  // namespace vamor::client::tk::test
