// The photo page's rules without a window: the bar's filters (the month check and cut), the
// requests a load makes with and without a keyword, the rows as shown and the preview names that
// never carry a type the desktop would run.
#include <gtest/gtest.h>

#include "client/pages/assistant_tools/photo_collect_rules.hpp"

namespace vamor::client::assistant {
namespace {

TEST(PhotoFilters, CategoryMeetingBoxesAndMonth) {
    struct Case {
        PhotoBar bar;
        std::string category, ym, meeting_type, slot;
    };
    for (const auto& c : std::vector<Case>{
             {{"会议照片", "全部会议", "全部", "", ""}, "meeting", "", "", ""},
             {{"会议照片", "党员会议", "签到册", " 2026-10-05 ", ""}, "meeting", "2026-10", "党员会议", "signin"},
             {{"会议照片", "村委会会议", "会议照片", "2026-01", ""}, "meeting", "2026-01", "村委会会议", "photo"},
             // Visits and projects send no meeting type or slot, whatever the hidden boxes hold.
             {{"走访照片", "党员会议", "签到册", "2026-10", ""}, "visit", "2026-10", "", ""},
             {{"项目照片", "党员会议", "会议照片", "", ""}, "project", "", "", ""},
             {{"随便", "全部会议", "全部", "", ""}, "meeting", "", "", ""}}) {
        const auto f = photo_filters(c.bar);
        ASSERT_TRUE(f) << c.bar.category;
        EXPECT_EQ(f->category, c.category);
        EXPECT_EQ(f->ym, c.ym);
        EXPECT_EQ(f->meeting_type, c.meeting_type);
        EXPECT_EQ(f->slot, c.slot);
    }
    for (const char* bad : {"2026-1", "2026-13", "2026/10", "十月", "26-10-01", "2026-00-01"})
        EXPECT_FALSE(photo_filters({"会议照片", "全部会议", "全部", bad, ""}))
            << bad;
}

Json photo(int id, const std::string& category, const std::string& subject, const std::string& file,
           const std::string& meeting_type = "", const std::string& remark = "") {
    return {{"id", id},         {"category", category}, {"meeting_type", meeting_type}, {"subject", subject},
            {"remark", remark}, {"file_name", file},    {"year_month", "2026-10"},      {"slot", "photo"}};
}

// A service stand-in: answers the stored photos that match the exact filters, and records each ask.
struct Service {
    std::vector<Json> stored;
    std::vector<Params> asked;
    Json operator()(const Params& params) {
        asked.push_back(params);
        Json items = Json::array();
        for (const Json& p : stored) {
            bool ok = true;
            for (const auto& [k, v] : params) {
                if (k == "category") ok &= p["category"] == v;
                if (k == "subject") ok &= p["subject"] == v;
                if (k == "meeting_type") ok &= p["meeting_type"] == v;
            }
            if (ok) items.push_back(p);
        }
        return {{"items", items}};
    }
};

std::vector<int> ids(const Json& items) {
    std::vector<int> out;
    for (const Json& i : items) out.push_back(i["id"].get<int>());
    return out;
}

TEST(PhotoItems, KeywordSearches) {
    Service s;
    s.stored = {photo(5, "visit", "低保走访", "a.jpg"), photo(4, "visit", "特困走访", "低保户门口.jpg"),
                photo(3, "visit", "退役军人走访", "b.jpg"), photo(2, "meeting", "", "Sign.JPG", "党员会议", "第三季度"),
                photo(1, "meeting", "", "c.jpg", "村委会会议")};
    const auto run = [&](const std::string& cat, const std::string& kw, const std::string& ym = "") {
        s.asked.clear();
        return ids(photo_items(*photo_filters({cat, "全部会议", "全部", ym, kw}), std::ref(s)));
    };
    // A whole subject is asked exactly, once.
    EXPECT_EQ(run("走访照片", "低保走访"), (std::vector<int>{5}));
    ASSERT_EQ(s.asked.size(), 1u);
    EXPECT_EQ(s.asked[0], (Params{{"category", "visit"}, {"limit", "200"}, {"subject", "低保走访"}}));
    // A part of one is searched among the category's photos, in subject and file name.
    EXPECT_EQ(run("走访照片", "低保", "2026-10"), (std::vector<int>{5, 4}));
    ASSERT_EQ(s.asked.size(), 2u);
    EXPECT_EQ(s.asked[1], (Params{{"category", "visit"}, {"limit", "200"}, {"ym", "2026-10"}}));
    EXPECT_TRUE(run("项目照片", "低保").empty());
    // Meetings: one request, the keyword over meeting type, file name, subject and remark, any case.
    EXPECT_EQ(run("会议照片", "sign"), (std::vector<int>{2}));
    EXPECT_EQ(run("会议照片", "第三季度"), (std::vector<int>{2}));
    EXPECT_EQ(run("会议照片", "村委会"), (std::vector<int>{1}));
    EXPECT_EQ(s.asked.size(), 1u);
    EXPECT_EQ(run("会议照片", ""), (std::vector<int>{2, 1}));
}

TEST(PhotoRows, LabelsAndPreviewNames) {
    Json meeting = photo(7, "meeting", "无关", "x.png", "党员会议");
    meeting["slot"] = "signin";
    EXPECT_EQ(photo_row(meeting)[1], "会议照片");
    EXPECT_EQ(photo_row(meeting)[2], "党员会议");
    EXPECT_EQ(photo_row(meeting)[4], "签到册");
    const auto visit = photo_row(photo(8, "visit", "低保走访", "y.jpg"));
    EXPECT_EQ(visit, (std::vector<std::string>{"8", "走访照片", "低保走访", "2026-10", "", "y.jpg", ""}));
    EXPECT_EQ(photo_row(photo(9, "odd", "s", "z"))[1], "odd");

    EXPECT_EQ(photo_file_name(3, ""), "photo_3.jpg");
    // Images keep their extension, anything else is ".jpg" (the whole rule is tabled in preview_names_test).
    for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"门口.PNG", "vamor_pc_photo_3.png"}, {"x.desktop", "vamor_pc_photo_3.jpg"}, {"a.pdf", "vamor_pc_photo_3.jpg"}})
        EXPECT_EQ(photo_preview_name(3, name), want) << name;
}

}  // namespace
}  // namespace vamor::client::assistant
