// Exports over real HTTP: every list kind with its columns, the operator banner, the watermark row
// and the information sheet; read back by our reader and by openpyxl alike; masking as the list
// masks; age bounds; every matching row however many pages the list takes.
#include "api/spreadsheets/export_columns.hpp"
#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

using ExportTest = ApiTest;

// Eighteen characters long, so its masked form below keeps four at each end and hides ten.
constexpr const char* kCard = "430102195001011234";

// The household and the birth date may be null. The relation is fixed to 户主, and the new row's id
// is returned for use in linked rows.
std::int64_t resident(const ApiServer& api, const Json& household, const std::string& name, const std::string& card,
                      const Json& birth, const std::string& phone = "13812345678") {
    return exec(api, "INSERT INTO residents(household_id, name, id_card, phone, birth_date, relation) VALUES(%s,%s,%s,%s,%s,'户主')",
                {household, name, card, phone, birth});
}

// The expected headers come from the same column table the export uses, so the tests check that a
// sheet follows that table, not the wording. The kind must exist, because the result of the lookup
// is dereferenced unchecked.
std::vector<std::string> headers_of(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& c : api::export_kind(kind)->columns) out.push_back(c.header);
    return out;
}

TEST_F(ExportTest, ResidentsCarryBannerWatermarkAndInformationSheetReadAlikeByAnotherProgram) {
    const auto gid = make_group(api, "一组");
    const auto hid = make_household(api, "001", "张三", nullptr, gid);
    resident(api, hid, "张三", kCard, "1950-01-01");
    // Text that looks like a number stays text; a control character still gives a valid file.
    exec(api, "INSERT INTO residents(household_id, name, id_card, phone, remark) VALUES(%s,'李四','0012','007','备\x01注')", {hid});

    // The new rows do not set a life status, so both are found only because the table's default is
    // 在世.
    const auto r = api.get("/api/export/residents?life_status=在世");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(r.header("Content-Disposition").find("residents.xlsx"), std::string::npos);
    const auto sheets = read_back(r.body);
    ASSERT_EQ(sheets.count("residents"), 1u);
    const auto& rows = sheets.at("residents");
    ASSERT_EQ(rows.size(), 6u);  // banner, headers, two residents, an empty row, the watermark
    EXPECT_TRUE(rows[0][0].starts_with("Vamor系统导出 · 操作人：系统管理员 · 时间：")) << rows[0][0];
    EXPECT_TRUE(rows[0][0].ends_with(" · 模块：residents · 年龄按足月")) << rows[0][0];
    EXPECT_EQ(rows[1], headers_of("residents"));
    // Cells are addressed by position: 1 is the group, 4 the name, 7 the id card and 8 the phone.
    // A change in the order of the columns has to be followed here and in the tests below.
    EXPECT_EQ(rows[2][4], "张三");
    EXPECT_EQ(rows[2][7], kCard);
    EXPECT_EQ(rows[2][1], "一组");
    // Had the cell been written as a number, the leading zeros would be lost and 0012 would read
    // back as 12.
    EXPECT_EQ(rows[3][7], "0012");
    EXPECT_EQ(rows[3][8], "007");
    EXPECT_TRUE(rows[4].empty());
    EXPECT_TRUE(rows[5][0].starts_with("【水印】导出人 系统管理员 / ")) << rows[5][0];
    EXPECT_TRUE(rows[5][0].ends_with(" / 仅限Vamor内部使用 请勿外传"));

    const auto& info = sheets.at("导出信息");
    ASSERT_EQ(info.size(), 10u);
    EXPECT_EQ(info[0], (std::vector<std::string>{"系统", "Vamor系统"}));
    EXPECT_EQ(info[1], (std::vector<std::string>{"模块", "residents"}));
    EXPECT_EQ(info[2], (std::vector<std::string>{"操作人", "系统管理员"}));
    EXPECT_EQ(info[3], (std::vector<std::string>{"账号", "admin"}));
    EXPECT_EQ(info[5], (std::vector<std::string>{"记录数", "2"}));
    EXPECT_EQ(info[6], (std::vector<std::string>{"年龄算法", "足月（满周岁）"}));
    // No age bound was given, so the row reads back with its label alone and no second text.
    EXPECT_EQ(info[7], (std::vector<std::string>{"年龄下限"}));
    EXPECT_EQ(info[9], (std::vector<std::string>{"说明", "本文件含操作人水印，仅供内部办公"}));

    const auto theirs = openpyxl_texts(r.body);
    // Stops the test when the second reader gives no result, since the lines after it dereference
    // it.
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(theirs->sheets, (std::vector<std::string>{"residents", "导出信息"}));
    // Every cell of both sheets is compared, so a file that only our own reader understands would
    // fail here.
    EXPECT_EQ(theirs->texts, sheets);
    EXPECT_EQ(op_log(api, "export", "residents")["detail"], "q= rows=2");
}

TEST_F(ExportTest, AViewerSeesMaskedNumbersWhateverOnlineSays) {
    resident(api, nullptr, "张三", kCard, nullptr);
    // The rows are copied out of the temporary map; a reference would dangle once the statement
    // ends.
    const auto rows = read_back(api.get("/api/export/residents?online=true", As::viewer).body).at("residents");
    EXPECT_EQ(rows[2][7], "4301**********1234");
    EXPECT_EQ(rows[2][8], "138****5678");
    const auto plain = read_back(api.get("/api/export/residents?online=true", As::staff).body).at("residents");
    EXPECT_EQ(plain[2][7], kCard);
    // For staff the parameter decides: true gives the full number and false the masked one. For a
    // viewer even true leaves it masked.
    const auto offline = read_back(api.get("/api/export/residents?online=false", As::staff).body).at("residents");
    EXPECT_EQ(offline[2][7], "4301**********1234");
}

TEST_F(ExportTest, AgeBoundsKeepResidentsOfAKnownAgeWithinThem) {
    resident(api, nullptr, "七十", "", years_ago(70));
    resident(api, nullptr, "六十", "", years_ago(60));
    // Born one day later than sixty years ago, so this person is still 59 in full years today.
    resident(api, nullptr, "将满六十", "", years_ago(60, 1));
    resident(api, nullptr, "无年龄", "", nullptr);
    // By calendar years the one who turns sixty tomorrow is sixty already (unless that is next year).
    std::vector<std::string> sixty_by_year{"六十"};
    // On 31 December 2030 the two birth dates would be 1970-12-31 and 1971-01-01, which by
    // calendar years makes 60 and 59, so the second person must not be expected.
    if (years_ago(60, 1).substr(0, 4) == years_ago(60).substr(0, 4)) sixty_by_year.push_back("将满六十");
    // Any valid bound drops the resident without a birth date. A bound that is not a number is
    // ignored: everybody is exported, and the banner shows no range. An open upper end is printed
    // as an asterisk.
    const struct {
        std::string query;
        std::vector<std::string> names;
        const char* banner_tail;
    } cases[] = {
        {"age_min=60", {"七十", "六十"}, " · 年龄按足月 · 年龄60~*"},
        {"age_min=60&age_max=65", {"六十"}, " · 年龄按足月 · 年龄60~65"},
        {"age_min=60&age_max=65&age_mode=year", sixty_by_year, " · 年龄按年份 · 年龄60~65"},
        {"age_min=abc", {"七十", "六十", "将满六十", "无年龄"}, " · 年龄按足月"},
    };
    for (const auto& c : cases) {
        const auto sheets = read_back(api.get("/api/export/residents?" + c.query).body);
        const auto& rows = sheets.at("residents");
        std::vector<std::string> names;
        // Skips the banner and the headers at the top and the empty row and the watermark at the
        // bottom; with six rows it reads rows 2 and 3.
        for (std::size_t i = 2; i + 2 < rows.size(); ++i) names.push_back(rows[i][4]);
        std::sort(names.begin(), names.end());
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.query;
        EXPECT_TRUE(rows[0][0].ends_with(c.banner_tail)) << rows[0][0];
        EXPECT_EQ(sheets.at("导出信息")[5][1], std::to_string(expected.size())) << c.query;
    }
}

TEST_F(ExportTest, EveryKindExportsItsColumnsAndAnUnknownKindIsRefused) {
    // Each kind needs exactly one row here, because the loop expects five lines per sheet: banner,
    // headers, one record, an empty row and the watermark. A kind added to EXPORT_COLS needs its
    // own row as well.
    const auto hid = make_household(api, "001", "户主甲", make_house(api, "1栋", "1", "101"));
    const auto rid = resident(api, hid, "户主甲", kCard, "1950-01-01");
    exec(api, "INSERT INTO veterans(resident_id, name, id_card, service_status) VALUES(%s,'户主甲',%s,'退役军人')", {rid, kCard});
    exec(api, "INSERT INTO party_members(resident_id, name, id_card, party_branch) VALUES(%s,'户主甲',%s,'一支部')", {rid, kCard});
    exec(api, "INSERT INTO dibao_households(household_id, head_name, id_card, monthly_amount) VALUES(%s,'户主甲',%s,300.5)", {hid, kCard});
    exec(api, "INSERT INTO tekun_households(household_id, head_name, id_card) VALUES(%s,'户主甲',%s)", {hid, kCard});
    exec(api, "INSERT INTO disabled_persons(resident_id, name, id_card) VALUES(%s,'户主甲',%s)", {rid, kCard});
    for (const auto& kind : api::EXPORT_COLS) {
        const auto r = api.get(std::string("/api/export/") + kind.kind);
        ASSERT_EQ(r.status, 200) << kind.kind;
        const auto rows = read_back(r.body).at(kind.kind);
        ASSERT_EQ(rows.size(), 5u) << kind.kind;
        EXPECT_EQ(rows[1], headers_of(kind.kind));
        EXPECT_FALSE(rows[2].empty()) << kind.kind;
    }
    // The veterans list's display status: a retired veteran of 60 or more is 优抚对象.
    EXPECT_EQ(read_back(api.get("/api/export/veterans").body).at("veterans")[2][6], "优抚对象");
    const auto bad = api.get("/api/export/groups");
    EXPECT_EQ(bad.status, 404);
    EXPECT_EQ(bad.detail(), "不支持导出该模块");
    EXPECT_EQ(api.get("/api/export/houses", As::anon).status, 401);
}

TEST_F(ExportTest, EveryMatchingRowIsExportedWhateverTheListsPageSize) {
    std::vector<db::Params> houses;
    // The buildings run from 楼0 to 楼2000, so the filter on 楼2000 further down finds one record and
    // gives a sheet of five rows.
    for (int i = 0; i < 2001; ++i) houses.push_back({"楼" + std::to_string(i)});
    {
        auto block = api.storage().block();
        block->executemany("INSERT INTO houses(building) VALUES(%s)", houses);
    }
    const auto sheets = read_back(api.get("/api/export/houses").body);
    EXPECT_EQ(sheets.at("houses").size(), 2u + 2001u + 2u);
    EXPECT_EQ(sheets.at("导出信息")[5][1], "2001");
    EXPECT_EQ(read_back(api.get("/api/export/houses?building=楼2000").body).at("houses").size(), 5u);

    // Residents are read in one walk, a few hundred at a time: the export holds the list's rows,
    // in the list's order, across those steps (two groups, households out of number order, heads
    // after their members by id, a deceased resident left out).
    const auto second = make_group(api, "2组", 2), first = make_group(api, "1组", 1);
    std::vector<db::Params> households, members;
    // Household numbers fall from 1000 to 581 while ids rise, and every third household goes to
    // the second group, so neither the order of ids nor that of insertion gives the list's order.
    for (int h = 0; h < 420; ++h) {
        const std::string no = std::to_string(1000 - h);
        households.push_back({no, "户" + no, h % 3 ? first : second});
        // The name takes the count before the row is added, so the names run from 人0 to 人1259. The
        // head is the second of each three and thus gets a higher id than the child.
        for (const char* relation : {"子", "户主", "妻"}) members.push_back({no, "人" + std::to_string(members.size()), relation});
    }
    {
        auto block = api.storage().block();
        block->executemany("INSERT INTO households(household_no, head_name, group_id) VALUES(%s,%s,%s)", households);
        // The ids of the households are not known here, so each member finds its household by
        // number; the households must therefore be inserted first.
        block->executemany("INSERT INTO residents(household_id, name, relation) "
                           "VALUES((SELECT id FROM households WHERE household_no=%s),%s,%s)", members);
        // 人7 is the head of the third household, number 998. Without this person 1259 of the 1260
        // members remain.
        block->execute("UPDATE residents SET life_status='去世' WHERE name='人7'");
    }
    // The page is larger than the number of residents, so one answer holds the whole list in its
    // order to compare with.
    const auto listed = api.get("/api/residents?page_size=5000");
    ASSERT_EQ(listed.json["total"], 1259);
    std::vector<std::string> ids;
    for (const auto& item : listed.json["items"]) ids.push_back(std::to_string(api::json_int(item["id"])));
    const auto exported = read_back(api.get("/api/export/residents").body).at("residents");
    ASSERT_EQ(exported.size(), 2u + ids.size() + 2u);
    std::vector<std::string> exported_ids;
    // The subtraction cannot wrap below zero, because the check above has made sure of at least
    // four rows.
    for (std::size_t i = 2; i < exported.size() - 2; ++i) exported_ids.push_back(exported[i][0]);
    EXPECT_EQ(exported_ids, ids);
}

}  // namespace
}  // namespace vamor::test
