// 照片收集 on a real main page over the real service: the phone's photos by category (the meeting
// boxes only for meetings), month and keyword; 查看 through a recording xdg-open first on PATH (an
// image type only, from the private temporary folder), 下载 byte for byte, and a photo whose file
// is gone.
#include <fstream>

#include "gui/assistant_tools/assistant_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

class PhotoCollectTest : public AssistantGuiTest {
protected:
    std::int64_t upload(const Params& fields, const std::string& name, const std::string& bytes) {
        const fs::path file = dir.path() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return off_tk_thread([&] { return api().post_multipart("/api/photo-collections", fields, file); })["id"].get<std::int64_t>();
    }
    std::string kind() const { return "photo_collect"; }
    std::string view() { return page_view(kind()); }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& r : rows_of(view())) out.push_back(r.substr(0, r.find('|')));
        return out;
    }
    bool ids_are(const std::vector<std::int64_t>& want) {
        std::vector<std::string> w;
        for (auto id : want) w.push_back(std::to_string(id));
        return pump_until([&] { return ids() == w; });
    }
    void choose(std::size_t combo, const std::string& text) {
        const std::string box = combos_of(kind()).at(combo);
        rt->call({box, "set", text});
        rt->call({"event", "generate", box, "<<ComboboxSelected>>"});
    }
    // Whether the bar places the box of this combo (hidden boxes are taken out of the bar).
    bool mapped(std::size_t combo) {
        const std::string box = rt->call({"winfo", "parent", combos_of(kind()).at(combo)}).text();
        return rt->call({"winfo", "manager", box}).text() == "place";
    }
    void filter(const std::string& month, const std::string& keyword) {
        set_entry(entries_of(kind()).at(0), month);
        set_entry(entries_of(kind()).at(1), keyword);
        click(kind(), "查询");
    }
    vamor::test::TempDir dir;
};

TEST_F(PhotoCollectTest, FiltersByCategoryMonthAndKeyword) {
    const auto signin = upload({{"category", "meeting"}, {"meeting_type", "党员会议"}, {"slot", "signin"}, {"year_month", "2026-10"}},
                               "签到[$x]{.png", "a");
    const auto hall = upload({{"category", "meeting"}, {"meeting_type", "村委会会议"}, {"year_month", "2026-09"}, {"remark", "换届筹备"}},
                             "会场.jpg", "b");
    const auto visit = upload({{"category", "visit"}, {"subject", "低保走访"}, {"year_month", "2026-10"}}, "门口.jpg", "c");
    const auto project = upload({{"category", "project"}, {"subject", "道路硬化"}, {"year_month", "2026-10"}}, "路.png", "d");

    page->show_kind(kind());
    ASSERT_TRUE(ids_are({hall, signin}));
    const std::string shown = rt->call({view(), "set", std::to_string(signin), "created_at"}).text();
    EXPECT_EQ(rows_of(view()).at(1), std::to_string(signin) + "|会议照片|党员会议|2026-10|签到册|签到[$x]{.png|" + shown);
    EXPECT_TRUE(mapped(1) && mapped(2));

    // Meeting boxes and the month (a date is cut to its month).
    choose(1, "党员会议");
    click(kind(), "查询");
    ASSERT_TRUE(ids_are({signin}));
    choose(1, "全部会议");
    filter("2026-10-05", "");
    ASSERT_TRUE(ids_are({signin}));
    filter("", "换届");
    ASSERT_TRUE(ids_are({hall}));

    // A month that is not YYYY-MM: the note, and the list stays.
    filter("2026/10", "");
    EXPECT_TRUE(box_shown("照片收集|年月请按 YYYY-MM 填写，例如 2026-10"));
    EXPECT_TRUE(ids_are({hall}));

    // Visits and projects hide the meeting boxes; a part of a subject still finds its photos.
    choose(0, "走访照片");
    EXPECT_FALSE(mapped(1) || mapped(2));
    filter("", "低保");
    ASSERT_TRUE(ids_are({visit}));
    choose(0, "项目照片");
    ASSERT_TRUE(ids_are({}));
    filter("", "道路硬化");
    ASSERT_TRUE(ids_are({project}));
    EXPECT_EQ(rows_of(view()).at(0).substr(0, rows_of(view()).at(0).rfind('|')),
              std::to_string(project) + "|项目照片|道路硬化|2026-10||路.png");

    // Back to meetings: the boxes return with their values.
    choose(1, "党员会议");
    filter("", "");
    choose(0, "会议照片");
    EXPECT_TRUE(mapped(1) && mapped(2));
    EXPECT_EQ(rt->call({combos_of(kind()).at(1), "get"}).text(), "党员会议");
    ASSERT_TRUE(ids_are({signin}));
}

TEST_F(PhotoCollectTest, PreviewsAndDownloads) {
    record_viewer();
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p');
    const auto photo = upload({{"category", "visit"}, {"subject", "特困走访"}}, "院子.PNG", png);
    const auto script = upload({{"category", "visit"}, {"subject", "特困走访"}}, "run.sh", "#!/bin/sh\necho run\n");
    const auto gone = upload({{"category", "visit"}, {"subject", "特困走访"}}, "丢.jpg", "x");
    vamor::test::exec(server, "UPDATE photo_collections SET stored_name='pc_missing.jpg' WHERE id=%s", {gone});

    page->show_kind(kind());
    choose(0, "走访照片");
    ASSERT_TRUE(ids_are({gone, script, photo}));

    for (const char* button : {"查看", "下载"}) {
        boxes.clear();
        click(kind(), button);
        EXPECT_TRUE(box_shown("提示|请先选择一张照片")) << button;
    }

    // 查看: the bytes under the photo's image type, one argument, from the private folder.
    select(kind(), std::to_string(photo));
    click(kind(), "查看");
    fs::path file = viewed_file();
    EXPECT_EQ(file.filename().string(), "vamor_pc_photo_" + std::to_string(photo) + ".png");
    EXPECT_EQ(read_file(file), png);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);

    // A name the desktop would run is shown as a picture.
    fs::remove(viewed());
    select(kind(), std::to_string(script));
    click(kind(), "查看");
    file = viewed_file();
    EXPECT_EQ(file.filename().string(), "vamor_pc_photo_" + std::to_string(script) + ".jpg");

    // 下载 where the dialog says, byte for byte.
    select(kind(), std::to_string(photo));
    const fs::path saved = dir.path() / "saved.png";
    answer_file(saved.string());
    click(kind(), "下载");
    ASSERT_TRUE(box_shown("完成|已保存\n" + saved.string()));
    EXPECT_EQ(read_file(saved), png);

    // A photo whose file is gone.
    fs::remove(viewed());
    select(kind(), std::to_string(gone));
    click(kind(), "查看");
    EXPECT_TRUE(box_shown("预览失败|文件已丢失"));
    EXPECT_FALSE(fs::exists(viewed()));
    answer_file((dir.path() / "gone.jpg").string());
    click(kind(), "下载");
    EXPECT_TRUE(box_shown("下载失败|文件已丢失"));
}

}  // namespace
}  // namespace vamor::client::tk::test
