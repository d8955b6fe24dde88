// Themes, the client settings file, the colour table and fonts, and the slogans.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/look.hpp"
#include "client/slogans.hpp"
#include "client/themes.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::client {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Every test gets its own config folder, so the settings file starts missing.
class Settings : public ::testing::Test {
protected:
    // Must stay above env: members are initialised in order of declaration, and env reads
    // dir.path(). Destruction runs the other way, so the folder outlives env.
    TempDir dir;
    ScopedEnv env{"VAMOR_CONFIG_DIR", dir.path().string()};

    fs::path file() const { return dir.path() / "client_settings.json"; }
    // Binary mode writes the text byte for byte, which the test comparing the whole file relies
    // on. The temporary stream closes at the end of the statement, so the text is on disk before
    // the next call reads it.
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const { return platform::read_file(file()); }
    // Json::parse throws on malformed text, so a settings file left half written fails the calling
    // test.
    Json stored() const { return Json::parse(read()); }
};

// ---- The nine themes ----

TEST(Themes, NineInOrderWithNamesDescriptionsAndSwatches) {
    struct Row {
        const char* id;
        const char* name;
        const char* desc;
        std::array<std::string, 4> swatch;
    };
    // The order of the rows is part of the expectation, because the loop compares them with
    // THEMES() by index.
    const Row rows[] = {
        {"yinxin", "政务朱红", "正红金饰 · 公文庄重（默认）", {"#7A1212", "#C8102E", "#FFF1F0", "#FFFFFF"}},
        {"haiyan", "政务海蓝", "深蓝白底 · 门户清朗", {"#0B2C5A", "#1B6BDB", "#E8F1FC", "#FFFFFF"}},
        {"qingshi", "青石政务", "青绿稳重 · 村务清新", {"#0A3D36", "#0D8F82", "#E6F4F1", "#FFFFFF"}},
        {"daoxiang", "金穗公文", "暖金正色 · 秋收稳重", {"#4A3808", "#C8922A", "#FBF5E8", "#FFFFFF"}},
        {"qingci", "青瓷公文", "青瓷蓝灰 · 清爽端正", {"#1A3C48", "#2A8A9A", "#E8F4F4", "#FFFFFF"}},
        {"zhuying", "松柏政务", "深绿端庄 · 松竹书卷", {"#14301C", "#1E7A45", "#E8F2EC", "#FFFFFF"}},
        {"chayan", "茶褐公文", "茶褐沉稳 · 山野政务", {"#2A2418", "#6B5A3A", "#F2EDE4", "#FFFFFF"}},
        {"yuebai", "素灰公文", "冷灰克制 · 极简公文", {"#1E293B", "#334155", "#EEF2F6", "#FFFFFF"}},
        {"shihong", "柿红公文", "暖橙正色 · 乡土政务", {"#5C2810", "#C65A2E", "#FFF4EC", "#FFFFFF"}},
    };
    // Both size checks are ASSERTs since the loop below indexes THEMES() and summaries by row
    // number; a shorter table must stop the test here.
    ASSERT_EQ(THEMES().size(), std::size(rows));
    const auto summaries = list_themes();
    ASSERT_EQ(summaries.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].id);
        const Theme& t = THEMES()[i];
        EXPECT_EQ(t.id, rows[i].id);
        EXPECT_EQ(t.name, rows[i].name);
        EXPECT_EQ(t.desc, rows[i].desc);
        EXPECT_EQ(t.swatch, rows[i].swatch);
        // This compares addresses: find_theme must return the entry inside THEMES() itself, so the
        // table has to stay one object between calls.
        EXPECT_EQ(find_theme(t.id), &t);
        EXPECT_EQ(summaries[i].id, t.id);
        EXPECT_EQ(summaries[i].name, t.name);
        EXPECT_EQ(summaries[i].desc, t.desc);
        EXPECT_EQ(summaries[i].swatch, t.swatch);
    }
    EXPECT_STREQ(DEFAULT_THEME_ID, "yinxin");
    EXPECT_EQ(find_theme("nope"), nullptr);
}

TEST(Themes, EveryThemeHasTheTwentyThreeKeysAsHexColours) {
    const std::set<std::string> keys = {"bg",        "panel",      "ink",          "ink2",        "muted",
                                        "line",      "accent",     "accent_hover", "accent_soft", "accent_glow",
                                        "sidebar",   "sidebar2",   "side_text",    "side_muted",  "danger",
                                        "stat",      "hero_band",  "topbar",       "card_member", "card_head",
                                        "card_head_line", "card_deceased", "login_stripe"};
    // The set drops duplicates, so a key typed twice in the list above would leave fewer than 23
    // and show up here.
    ASSERT_EQ(keys.size(), 23u);
    for (const Theme& t : THEMES()) {
        SCOPED_TRACE(t.id);
        std::set<std::string> have;
        for (const auto& [k, v] : t.colors) {
            have.insert(k);
            // "#RRGGBB" is seven characters. An ASSERT, because the lines below index v[0] to
            // v[6].
            ASSERT_EQ(v.size(), 7u) << k;
            EXPECT_EQ(v[0], '#');
            // The cast is needed because isxdigit has undefined behaviour for negative values,
            // which a plain char can hold for bytes above 127.
            for (std::size_t i = 1; i < 7; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(v[i]))) << k;
        }
        // Comparing whole sets catches a key missing from a theme as well as one too many.
        EXPECT_EQ(have, keys);
        // The swatch shows the sidebar and accent colours; the banner band equals the accent.
        EXPECT_EQ(t.colors.at("sidebar"), t.swatch[0]);
        EXPECT_EQ(t.colors.at("accent"), t.swatch[1]);
        EXPECT_EQ(t.colors.at("hero_band"), t.colors.at("accent"));
        // Unlike the three checks above, the panel and card head colours are fixed values shared
        // by the whole set of themes.
        EXPECT_EQ(t.colors.at("panel"), "#FFFFFF");
        EXPECT_EQ(t.colors.at("card_head"), "#FFF0D0");
    }
}

TEST(Themes, SampledColoursFromThePartsTable) {
    struct Row {
        const char* key;
        // One value per theme, in the order of THEMES(): the second column belongs to haiyan. A
        // theme added, removed or moved there needs the same change in each row here.
        std::array<const char*, 9> values;
    };
    const Row rows[] = {
        {"bg", {"#F5F0EB", "#E8EEF5", "#E6F0ED", "#F5EFE0", "#E8F0F0", "#E8EFEA", "#F0EBE3", "#EEF2F6", "#F5EBE4"}},
        {"danger", {"#8B0000", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E"}},
        {"accent_glow",
         {"#E8B84A", "#C9A227", "#C9A227", "#E8C56A", "#C9A227", "#C9A227", "#C9A227", "#C9A227", "#E8B84A"}},
        {"card_head_line",
         {"#C9A227", "#C9A227", "#C9A227", "#A87820", "#C9A227", "#C9A227", "#C9A227", "#C9A227", "#C9A227"}},
        {"card_deceased",
         {"#EEEAE8", "#E8EAED", "#E8ECEB", "#EEEBE6", "#E8ECEB", "#EBEEED", "#E9ECE9", "#E8EAEC", "#EEEAE6"}},
        {"login_stripe",
         {"#5C0E0E", "#082040", "#062824", "#3A2C08", "#122830", "#0E2014", "#1E1A12", "#0F172A", "#3A1A0C"}},
        {"sidebar2", {"#9B1B1B", "#143A6E", "#0F5248", "#6A5018", "#254E5C", "#1E4530", "#3E3628", "#334155", "#7A3820"}},
        {"muted", {"#8A5A55", "#5A7A9A", "#5A7A74", "#8A7040", "#5A7A7E", "#5A7A60", "#7A6A55", "#64748B", "#9A7058"}},
    };
    // For example, the danger row expects #8B0000 for yinxin at index 0 and #C8102E for the other
    // eight.
    for (const Row& row : rows)
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_EQ(THEMES()[i].colors.at(row.key), row.values[i]) << THEMES()[i].id << " " << row.key;
}

// ---- Settings file ----

TEST_F(Settings, NoFileStartsInTheDefaultAndWritesTheMarker) {
    ASSERT_FALSE(fs::exists(file()));
    // Reading the theme has a side effect: with no file there, this call creates it and stores the
    // default id together with the marker.
    EXPECT_EQ(get_theme_id(), "yinxin");
    ASSERT_TRUE(fs::exists(file()));
    const Json j = stored();
    EXPECT_EQ(j["theme_id"], "yinxin");
    EXPECT_EQ(j["theme_gov_v12"], 1);
    EXPECT_EQ(get_theme().name, "政务朱红");
}

TEST_F(Settings, AChoiceWithoutTheMarkerIsReset) {
    // Without theme_gov_v12 the stored choice does not count. The reset reaches the file too, so
    // the next start finds the default and the marker instead of haiyan.
    write(R"({"theme_id": "haiyan"})");
    EXPECT_EQ(get_theme_id(), "yinxin");
    EXPECT_EQ(stored()["theme_id"], "yinxin");
    EXPECT_EQ(stored()["theme_gov_v12"], 1);
}

TEST_F(Settings, AChoiceWithMarkerZeroIsReset) {
    // A marker that is present but 0 is treated like a missing one, so testing for the key alone
    // would not be enough.
    write(R"({"theme_id": "haiyan", "theme_gov_v12": 0})");
    EXPECT_EQ(get_theme_id(), "yinxin");
    EXPECT_EQ(stored()["theme_gov_v12"], 1);
}

TEST_F(Settings, AChoiceWithTheMarkerIsKept) {
    // The counterpart of the two resets above: the same id survives once the marker is 1.
    write(R"({"theme_id": "haiyan", "theme_gov_v12": 1})");
    EXPECT_EQ(get_theme_id(), "haiyan");
    EXPECT_EQ(get_theme().id, "haiyan");
    EXPECT_EQ(stored()["theme_id"], "haiyan");
}

TEST_F(Settings, AnUnknownIdGivesTheDefaultAndLeavesTheFileAlone) {
    // The marker is valid here, so no reset is due. The unknown id is replaced in the answer only,
    // and the whole text is compared to show that neither the id, the extra key nor the spacing
    // was touched.
    const std::string text = R"({"theme_id": "neon", "theme_gov_v12": 1, "other": [1, 2]})";
    write(text);
    EXPECT_EQ(get_theme_id(), "yinxin");
    EXPECT_EQ(read(), text);
}

TEST_F(Settings, AnEmptyIdCountsAsTheDefault) {
    write(R"({"theme_id": "", "theme_gov_v12": 1})");
    EXPECT_EQ(get_theme_id(), "yinxin");
}

TEST_F(Settings, MalformedOrNonObjectFilesGiveTheDefaultAndAreRewritten) {
    // Broken JSON, an array, a bare string and an empty file: the middle two parse without error,
    // so loading must also check that the result is an object.
    for (const char* text : {"{not json", "[1, 2]", "\"haiyan\"", ""}) {
        SCOPED_TRACE(text);
        write(text);
        // The loads have to come before get_theme_id(), which rewrites the file; after it,
        // load_settings() would no longer be empty.
        EXPECT_TRUE(load_settings().is_object());
        EXPECT_TRUE(load_settings().empty());
        EXPECT_EQ(get_theme_id(), "yinxin");
        EXPECT_EQ(stored()["theme_id"], "yinxin");
        EXPECT_EQ(stored()["theme_gov_v12"], 1);
    }
}

TEST_F(Settings, SetThemeIdStoresKnownIdsAndTurnsUnknownOnesIntoTheDefault) {
    // The return value is the id that was really stored, so a caller can tell that its choice was
    // replaced, as with unknown-theme below.
    EXPECT_EQ(set_theme_id("qingci"), "qingci");
    EXPECT_EQ(stored()["theme_id"], "qingci");
    EXPECT_EQ(stored()["theme_gov_v12"], 1);
    EXPECT_EQ(get_theme_id(), "qingci");
    EXPECT_EQ(set_theme_id("unknown-theme"), "yinxin");
    EXPECT_EQ(stored()["theme_id"], "yinxin");
    EXPECT_EQ(get_theme_id(), "yinxin");
}

TEST_F(Settings, SavingKeepsKeysOtherVersionsWrote) {
    write(R"({"window": {"w": 1280}, "legacy_theme": "old", "theme_gov_v12": 1, "theme_id": "haiyan"})");
    EXPECT_EQ(set_theme_id("shihong"), "shihong");
    const Json j = stored();
    EXPECT_EQ(j["window"]["w"], 1280);
    EXPECT_EQ(j["legacy_theme"], "old");
    EXPECT_EQ(j["theme_id"], "shihong");
    // save_settings merges its argument into the stored object: passing only the note must leave
    // theme_id as it was.
    save_settings(Json{{"note", "村委会"}});
    EXPECT_EQ(stored()["theme_id"], "shihong");
    EXPECT_EQ(stored()["note"], "村委会");
}

TEST_F(Settings, FileIsIndentedUtf8WithNonAsciiKept) {
    save_settings(Json{{"note", "村委会"}});
    const std::string text = read();
    EXPECT_NE(text.find("村委会"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
    // Pins the layout: a line break after the brace and two spaces of indent.
    EXPECT_NE(text.find("{\n  \"note\": \"村委会\""), std::string::npos) << text;
}

TEST_F(Settings, ConcurrentSavesKeepEveryKey) {
    // Each save reads the file, merges one key and writes the whole object back. Unless these
    // steps are held together as one, two threads can start from the same content and the later
    // write drops the other's key.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The key joins thread and round, as in k3_2, so no two saves share one: 8 threads
            // times 5 rounds must leave 40 keys.
            for (int i = 0; i < 5; ++i) save_settings(Json{{"k" + std::to_string(t) + "_" + std::to_string(i), i}});
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(load_settings().size(), 40u);
}

TEST(SettingsUnwritable, DefaultThemeWithoutThrowingAndAClearErrorOnSet) {
    TempDir dir;
    std::ofstream(dir.path() / "a-file") << "x";
    // A folder below a regular file can never be made, not even by root.
    ScopedEnv env("VAMOR_CONFIG_DIR", (dir.path() / "a-file" / "cfg").string());
    // Asking for the theme would normally write the default to the file. Here that write cannot
    // succeed, and the call must still answer, so the failure is swallowed.
    EXPECT_EQ(get_theme_id(), "yinxin");
    EXPECT_TRUE(load_settings().empty());
    try {
        // An explicit choice is different from a read: the user must learn that it was not stored,
        // so the failure is thrown.
        set_theme_id("haiyan");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("无法保存界面风格设置"), std::string::npos) << e.what();
    }
}

TEST(ThemeLookup, GetThemeAndApplyThemeTo) {
    EXPECT_EQ(get_theme(std::string("chayan")).name, "茶褐公文");
    EXPECT_EQ(get_theme(std::string("missing")).id, "yinxin");
    // One key that themes have and one that they lack, to show that the first is overwritten and
    // the second left alone.
    ColorTable colors = {{"bg", "#000000"}, {"extra", "#123456"}};
    EXPECT_EQ(apply_theme_to(colors, std::string("zhuying")), "zhuying");
    EXPECT_EQ(colors.at("bg"), "#E8EFEA");
    EXPECT_EQ(colors.at("accent"), "#1E7A45");
    EXPECT_EQ(colors.at("extra"), "#123456");  // keys of the table outside the theme stay
    // The theme's 23 keys overwrite bg and add 22 more; with extra that makes 24.
    EXPECT_EQ(colors.size(), 24u);
    // An unknown id applies the default theme's colours; it does not leave those of zhuying in the
    // table.
    EXPECT_EQ(apply_theme_to(colors, std::string("bogus")), "yinxin");
    EXPECT_EQ(colors.at("accent"), "#C8102E");
}

// ---- C and fonts ----

TEST_F(Settings, ApplyChosenThemeFillsC) {
    // before is a copy and held a reference to the same table. Comparing them at the end shows
    // whether the table behind the reference was changed in place.
    const ColorTable before = C();
    const ColorTable& held = C();
    write(R"({"theme_id": "qingshi", "theme_gov_v12": 1})");
    EXPECT_EQ(apply_chosen_theme(), "qingshi");
    // C() has to be called again after a theme change, since a reference taken earlier keeps
    // showing the old colours.
    EXPECT_EQ(C().at("accent"), "#0D8F82");
    EXPECT_EQ(color("sidebar"), "#0A3D36");
    // An unknown key gives black instead of throwing, so a mistyped key shows up as a colour and
    // not as an error.
    EXPECT_EQ(color("no_such_key"), "#000000");
    EXPECT_EQ(C().size(), 23u);
    EXPECT_EQ(held, before);  // an earlier reference stays valid and unchanged
    // The colour table is shared by the whole process, so without this later tests in the same run
    // would see the colours of qingshi.
    set_colors(find_theme("yinxin")->colors);
    EXPECT_EQ(color("accent"), "#C8102E");
}

TEST(Fonts, BothFamiliesAreNotoSansCjkSc) {
    EXPECT_STREQ(FONT_UI, "Noto Sans CJK SC");
    EXPECT_STREQ(FONT_DISPLAY, "Noto Sans CJK SC");
    // Called without arguments, font() and display_font() differ in both size and weight: 13
    // normal against 28 bold.
    const FontSpec ui = font();
    EXPECT_EQ(ui.family, FONT_UI);
    EXPECT_EQ(ui.size, 13);
    EXPECT_EQ(ui.weight, "normal");
    const FontSpec d = display_font();
    EXPECT_EQ(d.family, FONT_DISPLAY);  // installed by fonts-noto-cjk
    EXPECT_EQ(d.size, 28);
    EXPECT_EQ(d.weight, "bold");
    EXPECT_EQ(font(10, "bold").weight, "bold");
}

// ---- Slogans ----

TEST(Slogans, CountDistinctAndLengths) {
    const auto& all = SLOGANS();
    // An ASSERT, so that the later checks do not run on a list of the wrong length.
    ASSERT_EQ(all.size(), 274u);
    EXPECT_EQ(slogan_count(), 274u);
    // A set drops repeats, so it holds 274 entries only when no slogan occurs twice.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 274u);
    for (const auto& s : all) {
        EXPECT_TRUE(valid_utf8(s)) << s;
        // The length is in characters, not bytes: 进千家门、知千家事、解千家忧 has 14 characters but takes 42
        // bytes in UTF-8, well over the limit of 24 below.
        EXPECT_GE(u8_length(s), 6u) << s;
        EXPECT_LE(u8_length(s), 24u) << s;
    }
}

TEST(Slogans, TheGivenOnesAtTheirPlaces) {
    const std::vector<std::string> first = {"为人民服务，为村民办实事",   "心系群众冷暖，服务千家万户",
                                            "民有所呼，我有所应",         "把群众满意当作最高标准",
                                            "小事快办、难事会办、实事常办", "一枝一叶总关情",
                                            "进千家门、知千家事、解千家忧", "服务零距离，办事更暖心",
                                            "以百姓心为心",               "用心用情用力服务群众"};
    const std::vector<std::string> last = {"把安全放在第一位", "把稳定作为硬任务", "把发展作为第一要务",
                                           "把民生作为最大政绩"};
    const auto& all = SLOGANS();
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(all[i], first[i]) << i;
    // Counts from the end of the list: with 274 slogans and four expected ones, i = 0 looks at
    // index 270 and i = 3 at index 273.
    for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(all[all.size() - last.size() + i], last[i]) << i;
}

TEST(Slogans, DailyPick) {
    // The pick depends on the day's text alone, so a given day has the same slogan on each
    // machine. Index 7 is the eighth slogan, and adding or moving entries in the list changes what
    // a day shows.
    EXPECT_EQ(daily_slogan_index("2026-01-01"), 7u);
    EXPECT_EQ(daily_slogan("2026-01-01"), "服务零距离，办事更暖心");
    // MD5("vamor-slogan-<day>") mod 274, computed independently.
    EXPECT_EQ(daily_slogan_index("2026-01-02"), 123u);
    EXPECT_EQ(daily_slogan_index("2025-12-31"), 120u);
    EXPECT_EQ(daily_slogan(), daily_slogan());
    // Without an argument the day is the local one, not the UTC day.
    EXPECT_EQ(daily_slogan(), daily_slogan(today_local()));
}

TEST(Slogans, RandomNeverRepeatsTheAvoidedOne) {
    const std::string current = SLOGANS()[5];
    const std::set<std::string> all(SLOGANS().begin(), SLOGANS().end());
    std::set<std::string> seen;
    // Leaving out the current slogan, 273 remain, so 3000 draws hit each about 11 times on
    // average. That makes a repeat of the avoided one very likely to show, and the bound of 200
    // distinct slogans easy to reach for an even spread.
    for (int i = 0; i < 3000; ++i) {
        const std::string s = random_slogan(current);
        ASSERT_NE(s, current);
        ASSERT_TRUE(all.count(s));
        seen.insert(s);
    }
    EXPECT_GT(seen.size(), 200u);  // draws spread over the list
    EXPECT_TRUE(all.count(random_slogan()));
    // A text outside the list excludes nothing and must not upset the draw.
    EXPECT_TRUE(all.count(random_slogan("not a slogan")));
}

}  // namespace
}  // namespace vamor::client
