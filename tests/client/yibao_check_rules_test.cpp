// The check page's rules without widgets: the merge of residents with stored results, the texts
// of the status line, the batch size, the filter rule and the household walk's order.
#include <gtest/gtest.h>

#include "client/pages/insurance/check_rules.hpp"

namespace vamor::client::yibao_check {
namespace {

TEST(YibaoCheckRules, StoredResultsGiveTheRowItsStatusAndSummary) {
    // The numeric id becomes text and the ID-card number is trimmed. A row starts as 待查 until a
    // stored result is applied.
    RosterRow row = roster_row(Json{{"id", 7}, {"household_id", 3}, {"name", "王[大]"}, {"id_card", " 43010219900101123X "}});
    EXPECT_EQ(row.id, "7");
    EXPECT_EQ(row.id_card, "43010219900101123X");
    EXPECT_EQ(row.status, "待查");

    // The same row runs through all cases in this order, so each case must also clear what the one
    // before left. The first sets 正常参保, and the second expects an empty summary.
    const struct {
        const char* what;
        Json person;
        std::string status;
        std::string insure_status;
    } cases[] = {
        {"stored with a summary", {{"id", 5}, {"status", "已收录"}, {"insure_status", "正常参保"}, {"insure_rows", 1}}, "已收录", "正常参保"},
        {"stored without any summary", {{"id", 5}, {"status", "已收录"}}, "查无", ""},
        {"blank status", {{"id", 5}, {"status", " "}}, "待查", ""},
        {"nothing stored", nullptr, "待查", ""},
    };
    for (const auto& c : cases) {
        apply_stored(row, c.person);
        EXPECT_EQ(row.status, c.status) << c.what;
        EXPECT_EQ(row.insure_status, c.insure_status) << c.what;
        // The stored person's id is dropped again when nothing is stored, so a row cannot keep
        // pointing at an earlier result.
        EXPECT_EQ(row.db_person_id.has_value(), c.person.is_object()) << c.what;
    }
}

TEST(YibaoCheckRules, StoredPersonsAreFoundByResidentNeverByAMaskedNumber) {
    // As a viewer gets them: two residents' numbers share a mask; an older person carries no
    // resident id; resident 5 was stored again after its number was corrected.
    const StoredPersons viewer(Json::array({
        {{"id", 1}, {"resident_id", "11"}, {"id_card", "4301**********0375"}},
        {{"id", 2}, {"resident_id", "12"}, {"id_card", "4301**********0375"}},
        {{"id", 3}, {"resident_id", nullptr}, {"id_card", "4301**********1234"}},
        {{"id", 4}, {"resident_id", "5"}, {"id_card", "4301**********9999"}},
        {{"id", 5}, {"resident_id", " 5 "}, {"id_card", "4301**********0001"}},
    }));
    // As a clerk gets them: plain numbers.
    const StoredPersons clerk(Json::array({
        {{"id", 1}, {"resident_id", "11"}, {"id_card", "430111198001010375"}},
        {{"id", 2}, {"resident_id", "12"}, {"id_card", "430122199512120375"}},
        {{"id", 3}, {"resident_id", ""}, {"id_card", "43010219900101123x"}},
        {{"id", 6}, {"resident_id", "99"}, {"id_card", "430102195001010011"}},
        "not a person",
    }));
    // `stored` is a reference, so both collections must outlive this table. `person` is the id of
    // the expected entry, not a position.
    const struct {
        const char* what;
        const StoredPersons& stored;
        std::string resident_id, id_card;
        int person;  // 0: none
    } cases[] = {
        {"viewer: first of a shared mask", viewer, "11", "4301**********0375", 1},
        {"viewer: second of a shared mask", viewer, "12", "4301**********0375", 2},
        {"viewer: the mask of a resident stored for nobody", viewer, "13", "4301**********0375", 0},
        {"viewer: an older person is no masked match", viewer, "14", "4301**********1234", 0},
        {"viewer: the current number's result", viewer, "5", "4301**********0001", 5},
        {"viewer: no result of another number", viewer, "5", "4301**********0002", 0},
        {"viewer: no resident id", viewer, "", "4301**********0375", 0},
        {"clerk: by resident", clerk, "12", "430122199512120375", 2},
        {"clerk: an older person by its plain number", clerk, "7", " 43010219900101123X ", 3},
        {"clerk: stored for another record of the number", clerk, "8", "430102195001010011", 6},
        {"clerk: the resident's old number is not its number now", clerk, "11", "430111198001010376", 0},
        {"clerk: no number", clerk, "11", "", 0},
    };
    for (const auto& c : cases) {
        // A masked number counts only together with the resident's id, because two people can
        // share a mask. A plain number is enough by itself, as persons 3 and 6 show, and its x
        // matches X. An empty number finds nothing.
        const Json* found = c.stored.find(c.resident_id, c.id_card);
        EXPECT_EQ(found ? (*found)["id"].get<int>() : 0, c.person) << c.what;
    }
}

TEST(YibaoCheckRules, RosterKeepsFirstPlaceAndLaterRowAndCountsStatuses) {
    Roster roster;
    // Id 1 is put twice. The second time must replace the row where it stands, not add a fourth
    // one or move it to the end.
    for (const auto& [id, status] : std::vector<std::pair<std::string, std::string>>{
             {"1", "待查"}, {"2", "已收录"}, {"1", "查无"}, {"3", "待查"}}) {
        RosterRow row;
        row.id = id;
        row.status = status;
        roster.put(row);
    }
    std::vector<std::string> order;
    for (const auto& row : roster.rows()) order.push_back(row->id);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(roster.index_of("3"), 2u);
    EXPECT_EQ(roster.find("1")->status, "查无");
    // The counts come from the rows as they are now. Id 1 was first 待查 and is now 查无, so 待查 counts
    // 1 and not 2.
    EXPECT_EQ(roster_summary(roster), "名单 3/3 · 待查 1 · 已收录 1 · 查无 1");

    // A copy of the rows, as a worker reads them, keeps the rows of that moment.
    const auto snapshot = roster.rows();
    // The row is copied, changed and put back. The snapshot shares row pointers with the roster,
    // so changing the row in place would alter what a worker is reading.
    RosterRow stored = *roster.find("3");
    stored.status = "已收录";
    roster.put(stored);
    EXPECT_EQ(snapshot[2]->status, "待查");
    EXPECT_EQ(roster.find("3")->status, "已收录");
}

TEST(YibaoCheckRules, StatusTexts) {
    // Everything from the ｜ on is cut, along with the space before it, so a new message can be
    // added without piling up behind the last one.
    EXPECT_EQ(status_base("名单 3/3 · 待查 1 ｜「甲」等待查询结果…"), "名单 3/3 · 待查 1");
    EXPECT_EQ(status_base(""), "");
    // An error shows its own message in place of a fixed text, and `click` gets the general one.
    const struct {
        Json message;
        const char* text;
    } cases[] = {
        {{{"phase", "waiting"}}, "等待查询结果…"},
        {{{"phase", "resident_fee"}}, "收录居民缴费…"},
        {{{"phase", "error"}, {"message", "找不到身份证号码输入框"}}, "找不到身份证号码输入框"},
        {{{"phase", "click"}}, "自动收录进行中…"},
    };
    for (const auto& c : cases) EXPECT_EQ(phase_text(c.message), c.text) << c.message.dump();
    // An empty text means the query was not refused. For `busy` the test asks just for some text
    // and leaves its wording open.
    EXPECT_EQ(query_refusal("ok"), "");
    EXPECT_EQ(query_refusal("no_input"), "找不到身份证号码输入框");
    EXPECT_FALSE(query_refusal("busy").empty());
}

TEST(YibaoCheckRules, BatchSizeAndChoices) {
    // The size stays within 1 and 100. The whole text must be a number, so "3人" gives 1, but a
    // number too long for the integer type counts as large and gives 100.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"", 1}, {"abc", 1}, {"3人", 1}, {"0", 1}, {"-5", 1}, {" 7 ", 7}, {"100", 100}, {"101", 100}, {"99999999999999999999999", 100},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(batch_size_of(text), n) << text;
    // A size outside the standard six is added at the end, so the current choice can be shown. 10
    // is already among them and adds nothing.
    EXPECT_EQ(batch_choices(7), (std::vector<std::string>{"1", "3", "5", "10", "20", "50", "7"}));
    EXPECT_EQ(batch_choices(10).size(), 6u);
}

TEST(YibaoCheckRules, OnlyWebAddressesOpen) {
    // The scheme must be http or https in either case, a host must follow, and a space inside is
    // refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://ybj.example.cn/query", true}, {"HTTP://10.0.0.1:8080/", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},         {"http://", false},                {"--help", false},
        {"http://a b", false},                  {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(web_address(url), ok) << url;
    EXPECT_EQ(number_key(" 43010219900101123x\n"), "43010219900101123X");
}

TEST(YibaoCheckRules, FilterMatchesLiterallyAcrossColumns) {
    // The rows differ in one respect at a time: `b` shares its status with `a`, and `c` shares its
    // person type with `a`.
    RosterRow a, b, c;
    a.insure_status = "正常参保", a.person_type = "城乡居民", a.name = "Wang.*";
    b.insure_status = "正常参保", b.person_type = "在职职工", b.name = "li";
    c.insure_status = "暂停参保", c.person_type = "城乡居民", c.name = "WANGX";
    // A filter holds a column, a text the cell must contain and a text it must not contain. `a`
    // passes both filters, `b` fails because its type contains 在职, and `c` fails because its
    // status lacks 正常. The wanted text is trimmed first.
    const std::vector<ColumnFilter> both{{"insure_status", " 正常 ", ""}, {"person_type", "", "在职"}};
    EXPECT_TRUE(row_matches(a, both));
    EXPECT_FALSE(row_matches(b, both));
    EXPECT_FALSE(row_matches(c, both));
    // Letters without regard to case; pattern characters are plain text.
    EXPECT_TRUE(row_matches(a, {{"name", "wang.*", ""}}));
    EXPECT_FALSE(row_matches(c, {{"name", "wang.*", ""}}));
    EXPECT_TRUE(row_matches(c, {{"name", "Wang", ""}}));
    // A filter with both texts blank lets the row through.
    EXPECT_TRUE(row_matches(b, {{"name", "", ""}}));
}

TEST(YibaoCheckRules, HouseholdOrderAndConfirmation) {
    std::vector<Member> members;
    // The input mixes what the walk must cope with: an order given as text, a missing order, a
    // repeated id and an entry without an id, for which `member_of` returns nothing.
    for (const auto& r : Json::array({{{"id", 9}, {"name", "子"}, {"relation", "儿子"}, {"sort_order", 2}},
                                      {{"id", 4}, {"name", "妻"}, {"relation", "配偶"}, {"sort_order", "1"}},
                                      {{"id", 12}, {"name", ""}, {"relation", "孙子"}},
                                      {{"id", 3}, {"name", "主"}, {"relation", " 户主 "}, {"sort_order", 5}},
                                      {{"id", 4}, {"name", "妻again"}, {"relation", "配偶"}},
                                      {{"name", "无编号"}}}))
        if (auto m = member_of(r)) members.push_back(*m);
    // The head comes first despite its order of 5. Then 4 (order "1") and 9 (order 2) follow, and
    // 12, which has no order, is last. The second entry with id 4 is dropped.
    const auto ordered = order_members(members);
    std::vector<std::string> ids;
    for (const auto& m : ordered) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "9", "12"}));
    // The count is taken after repeats are removed, hence 4. A member without a name is listed by
    // id, here 12.
    EXPECT_EQ(household_confirm_text(ordered),
              "将从「主」起，对本户共 4 人重新查询医保并覆盖已有收录：\n\n主、妻、子、12\n\n是否继续？");

    // Without the dossier the walk orders the roster's rows of the household alike.
    Roster roster;
    // Id 5 is a head as well, but of household 8, so it must not appear in the walk of household
    // 7.
    for (const auto& r : Json::array({{{"id", 9}, {"household_id", 7}, {"relation", "儿子"}, {"sort_order", 2}},
                                      {{"id", 5}, {"household_id", 8}, {"relation", "户主"}},
                                      {{"id", 4}, {"household_id", 7}, {"relation", "配偶"}, {"sort_order", 1}},
                                      {{"id", 3}, {"household_id", 7}, {"relation", " 户主 "}, {"sort_order", 5}}}))
        roster.put(roster_row(r));
    ids.clear();
    for (const auto& m : order_members(roster_members(roster, "7"))) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "9"}));

    // Ten members pass the number of names the question lists: it shows eight, then the full
    // count.
    std::vector<Member> ten;
    for (int i = 0; i < 10; ++i) {
        Member m;
        m.id = std::to_string(i);
        m.name = "人" + std::to_string(i);
        ten.push_back(m);
    }
    EXPECT_NE(household_confirm_text(ten).find("人0、人1、人2、人3、人4、人5、人6、人7 等10人\n"), std::string::npos);
}

TEST(YibaoCheckRules, DetailSizes) {
    EXPECT_EQ(detail_column_width("参保单位"), 220);
    EXPECT_EQ(detail_column_width("费款所属期"), 160);
    EXPECT_EQ(detail_column_width("缴费时间"), 118);
    // 1689 is 88% of 1920, cut to a whole number. 88% of 1366 would be 1202, so the least width of
    // 1280 applies.
    EXPECT_EQ(detail_window_width(1920), 1689);
    EXPECT_EQ(detail_window_width(1366), 1280);
    // On a narrow screen the width is the screen's less 40, even below 1280. A width of 0 sets no
    // such limit and gives 1280.
    EXPECT_EQ(detail_window_width(1280), 1240);
    EXPECT_EQ(detail_window_width(0), 1280);
}

}  // namespace
}  // namespace vamor::client::yibao_check
