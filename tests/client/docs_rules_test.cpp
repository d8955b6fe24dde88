// The documents page's rules that need no window: what a picked resident fills in, the typed date,
// the save bodies, the register's rows and filters, the seal line, the print style read from a
// record or typed in the style dialog, and the print and preview pages.
#include <gtest/gtest.h>

#include <array>

#include "client/pages/assistant_tools/docs_rules.hpp"
#include "common/clock.hpp"

namespace vamor::client::assistant {
namespace {

// The record mixes text, numbers, a null and a timestamp so that one call shows each conversion.
// The name loses its outer spaces but keeps its inner [$x]{, the birth date loses its time part,
// and the numbers 66 and 3 come out as text.
TEST(DocsPicker, ResidentFillsKeysAndLabelsAndEmptyValuesFillNothing) {
    const Json r{{"id", 7},          {"name", " 王[$x]{ "},         {"id_card", "430521196001011234"},
                 {"phone", nullptr}, {"gender", "男"},              {"birth_date", "1960-01-01 00:00:00"},
                 {"age", 66},        {"relation", "户主"},          {"household_no", "H1"},
                 {"head_name", "王"}, {"group_name", "一组"},         {"household_id", 3},
                 {"house_address", "一组王屋（2人）"}, {"actual_address", "东山村5号"}, {"address", "别处"}};
    // One map holds both the form's Chinese labels and plain codes such as household_id. Reading
    // it with at() makes an absent entry throw and fail the test instead of passing as an empty
    // value.
    const auto map = resident_field_map(r);
    EXPECT_EQ(map.at("当事人"), "王[$x]{");
    EXPECT_EQ(map.at("当事人身份证号"), "430521196001011234");
    EXPECT_EQ(map.at("生日"), "1960-01-01");
    EXPECT_EQ(map.at("年龄"), "66");
    EXPECT_EQ(map.at("关系"), "户主");
    // The record has no house_own_address, building, unit or room_no, so the address falls to
    // actual_address. Neither the house_address label nor the plain address 别处 may be taken.
    EXPECT_EQ(map.at("住址"), "东山村5号");  // without a house, never the lists' label
    EXPECT_EQ(map.at("household_id"), "3");
    // A field is filled by its key, else by its label; an empty value (no phone) fills nothing.
    EXPECT_EQ(resident_value_for(map, Json{{"key", "rel_name"}, {"label", "关系"}}), "户主");
    // The key name settles this one; its label resembles 关系, yet the value must be the person's
    // name and not 户主.
    EXPECT_EQ(resident_value_for(map, Json{{"key", "name"}, {"label", "关系人"}}), "王[$x]{");
    EXPECT_EQ(resident_value_for(map, Json{{"key", "tel"}, {"label", "电话"}}), "");
    // Nothing in the record answers to a purpose, so the lookup ends in an empty string rather
    // than an exception and the clerk types the value.
    EXPECT_EQ(resident_value_for(map, Json{{"key", "purpose"}, {"label", "用途"}}), "");
    // The empty id_card still keeps its place in the row, which is why two spaces stand between 王
    // and 一组.
    EXPECT_EQ(picker_row(Json{{"id", 7}, {"name", "王"}, {"id_card", ""}, {"group_name", "一组"}}), "#7 王  一组");
}

// The cases walk down the order of sources: the house's own address, trimmed; then building, unit
// and room joined by hyphens with empty or null parts left out; then the resident's
// actual_address. A later source counts only when all earlier ones are empty.
TEST(DocsPicker, AddressIsTheHousesOwnNeverTheListLabel) {
    // These two members stay in every merged record, so a result taken from the list label would
    // show up in any case, and the last case has an actual_address to fall back on.
    const Json label{{"house_address", "1组高斌屋（2人）"}, {"actual_address", "村外10号"}};
    const struct {
        Json house;
        const char* address;
    } cases[] = {
        {{{"house_own_address", " 东山村1组18号 "}, {"building", "3栋"}, {"unit", "2单元"}, {"room_no", "301"}}, "东山村1组18号"},
        {{{"house_own_address", ""}, {"building", "3栋"}, {"unit", "2单元"}, {"room_no", "301"}}, "3栋-2单元-301"},
        {{{"house_own_address", ""}, {"building", ""}, {"unit", nullptr}, {"room_no", "1组高斌屋"}}, "1组高斌屋"},
        {{{"house_own_address", ""}, {"building", ""}, {"unit", ""}, {"room_no", ""}}, "村外10号"},
    };
    for (const auto& c : cases) {
        Json r = label;
        // The merge adds the case's house members to a fresh copy of the label record, so no case
        // sees the values of the one before it.
        r.update(c.house);
        EXPECT_EQ(resident_field_map(r).at("住址"), c.address) << c.house.dump();
    }
    // With only the list label present the entry still exists but is empty; at() would throw if it
    // were left out.
    EXPECT_EQ(resident_field_map(Json{{"house_address", "1组高斌屋（2人）"}}).at("住址"), "");
}

// Only an empty text stands for today. Anything else must be a real date once its outer spaces are
// gone, so a mistyped date can't silently turn into today's.
TEST(DocsSaves, TypedDateIsKeptOrRefusedNeverReplaced) {
    EXPECT_EQ(doc_date_or_today(""), today_local());
    EXPECT_EQ(doc_date_or_today(" 2026-03-01 "), "2026-03-01");
    // The form is checked before the calendar. 2026-1-5 lacks the leading zeros and gets the
    // message about the form, while 2026-02-30 has the right form but names no day, so its message
    // repeats the date.
    const std::pair<const char*, const char*> refused[] = {
        {"2026/03/01", "文书日期请按 YYYY-MM-DD 填写"},
        {"2026-1-5", "文书日期请按 YYYY-MM-DD 填写"},
        {"明天", "文书日期请按 YYYY-MM-DD 填写"},
        {"2026-02-30", "文书日期无效：2026-02-30"},
    };
    for (const auto& [bad, refusal] : refused) {
        try {
            doc_date_or_today(bad);
            // Reached only when nothing was thrown. ADD_FAILURE doesn't stop the test, so the
            // remaining dates are still tried.
            ADD_FAILURE() << bad << " accepted";
        } catch (const FormError& e) {
            EXPECT_STREQ(e.what(), refusal);
        }
    }
}

TEST(DocsSaves, BodiesCarryTheLinkTheEditedIdAndNeverANumber) {
    // An empty template key becomes reside, field values are trimmed, draft = false gives the
    // status issued, and the nonzero ids 5 and 9 are sent.
    const Json issue = issue_body("", {{"name", " 王 "}}, "2026-03-01", {.draft = false, .use_seal = false, .resident_id = 5, .edit_id = 9});
    // The whole object is compared, so an extra member, such as a document number chosen by the
    // client, fails here too.
    EXPECT_EQ(issue, (Json{{"template_key", "reside"},
                           {"fields", {{"name", "王"}}},
                           {"doc_date", "2026-03-01"},
                           {"status", "issued"},
                           {"use_seal", false},
                           {"resident_id", 5},
                           {"id", 9}}));
    // An id of 0 means none, but the two ids differ in how that is sent: id is left out
    // altogether, while resident_id is present as null.
    const Json fresh = issue_body("kinship", {}, "2026-03-01", {.draft = true, .use_seal = true, .resident_id = 0, .edit_id = 0});
    EXPECT_FALSE(fresh.contains("id"));
    EXPECT_FALSE(fresh.contains("doc_no"));
    EXPECT_TRUE(fresh["resident_id"].is_null());
    EXPECT_EQ(fresh["status"], "draft");
    // The empty last argument shows the defaults of the options: issued, with the seal, linked to
    // nobody and without an id. Outer spaces go from all four texts, but the line break inside the
    // body stays.
    const Json compose = compose_body(" 通知 ", " 李 ", " 43x ", " 正文\n第二行 ", "2026-03-01", {});
    EXPECT_EQ(compose, (Json{{"kind", "draft"},
                             {"template_key", "blank"},
                             {"title", "通知"},
                             {"party_name", "李"},
                             {"id_card", "43x"},
                             {"body_text", "正文\n第二行"},
                             {"doc_date", "2026-03-01"},
                             {"status", "issued"},
                             {"use_seal", true},
                             {"resident_id", nullptr}}));
}

TEST(DocsList, RowsFiltersAndSealLine) {
    // The columns are id, date, kind, title, party, number, status and link. The code draft reads
    // 起草 as a kind and 草稿 as a status, so the two columns need separate translations. The title
    // stays raw, since escaping belongs to the print page.
    EXPECT_EQ(doc_row(Json{{"id", 3}, {"doc_date", "2026-03-01"}, {"kind", "draft"}, {"title", "<b>"}, {"party_name", "王"},
                           {"doc_no", ""}, {"status", "draft"}, {"resident_id", nullptr}}),
              (std::vector<std::string>{"3", "2026-03-01", "起草", "<b>", "王", "", "草稿", ""}));
    // This record has no date, title or party at all; a row must still be built with eight
    // columns.
    EXPECT_EQ(doc_row(Json{{"id", 4}, {"kind", "cert"}, {"status", "issued"}, {"doc_no", "JZ-2026-0001"}, {"resident_id", 12}})[7],
              "已关联");
    // A resident_id of 0 counts as unlinked, the same as null.
    EXPECT_EQ(doc_row(Json{{"id", 4}, {"resident_id", 0}})[7], "");
    // The Chinese choices of the filters turn back into the codes the service knows. The two
    // choices for everything become empty strings, and the parameters are still passed.
    EXPECT_EQ(doc_list_params(" 王 ", "已开具", "起草"), (Params{{"q", "王"}, {"status", "issued"}, {"kind", "draft"}}));
    EXPECT_EQ(doc_list_params("", "全部状态", "全部类型"), (Params{{"q", ""}, {"status", ""}, {"kind", ""}}));
    // Whether a seal was uploaded is asked first: an enabled seal without an image reads as not
    // uploaded, and so does a null answer.
    const std::vector<std::pair<Json, std::string>> seals{
        {Json{{"has_seal", true}, {"enabled", true}}, "印章：已上传 · 启用"},
        {Json{{"has_seal", true}, {"enabled", false}}, "印章：已上传 · 已关闭"},
        {Json{{"has_seal", false}, {"enabled", true}}, "印章：未上传"},
        {Json(nullptr), "印章：未上传"}};
    for (const auto& [seal, text] : seals) EXPECT_EQ(seal_state_text(seal), text) << seal.dump();
    // A seal is on only when it is both uploaded and enabled; the three records differ in exactly
    // these two flags.
    EXPECT_TRUE(seal_on(seals[0].first));
    EXPECT_FALSE(seal_on(seals[1].first));
    EXPECT_FALSE(seal_on(seals[2].first));
}

TEST(DocsStyle, StoredValuesZeroMissingAndUnreadable) {
    // The expected values go font size, title size, line height, margin. The line height is
    // compared exactly, which works because the literal and the parsed value give the same double.
    const auto same = [](const DocStyle& a, int fs, int ts, double lh, int mm) {
        return a.font_size == fs && a.title_size == ts && a.line_height == lh && a.margin_mm == mm;
    };
    EXPECT_TRUE(same(style_of(Json{{"font_size", 20}, {"line_height", 2.2}, {"margin_mm", 25}, {"title_size", 30}}), 20, 30, 2.2, 25));
    // A zero or missing value takes its own default and leaves the others alone, and a fraction is
    // cut off, not rounded: a margin of 12.9 becomes 12.
    EXPECT_TRUE(same(style_of(Json{{"font_size", 0}, {"margin_mm", 12.9}}), 16, 26, 1.9, 12));
    EXPECT_TRUE(same(style_of(Json{{"font_size", "20"}, {"line_height", "2"}}), 20, 26, 2.0, 18));
    // One value that is no number: all four defaults.
    EXPECT_TRUE(same(style_of(Json{{"font_size", 20}, {"line_height", "abc"}}), 16, 26, 1.9, 18));
    EXPECT_TRUE(same(style_of(Json(nullptr)), 16, 26, 1.9, 18));

    // Typed texts follow the same rules as stored ones: 12.7 is cut to 12, the empty title size
    // takes 26, and " 2 " is trimmed before it is read.
    EXPECT_TRUE(same(style_from_texts("12.7", "", " 2 ", "25"), 12, 26, 2.0, 25));
    EXPECT_TRUE(same(style_from_texts("", "", "", ""), 16, 26, 1.9, 18));
    // Number parsers commonly accept nan, inf and 1e3, so these must be refused explicitly. The
    // eleven digits of the last case exceed a 32-bit int and get the same message instead of
    // overflowing.
    const std::vector<std::pair<std::array<std::string, 4>, std::string>> refused{
        {{"abc", "", "", ""}, "「正文字号(10-36)」请填写数字"},
        {{"", "nan", "", ""}, "「标题字号(14-40)」请填写数字"},
        {{"", "", "inf", ""}, "「行距(1.2-3.0)」请填写数字"},
        {{"", "", "", "1e3"}, "「页边距毫米(10-40)」请填写数字"},
        {{"99999999999", "", "", ""}, "「正文字号(10-36)」请填写数字"}};
    for (const auto& [t, message] : refused) {
        try {
            style_from_texts(t[0], t[1], t[2], t[3]);
            ADD_FAILURE() << message << " not raised";
        } catch (const FormError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // At least one decimal is written and a second is kept: 2 gives 2.0, while 2.25 is not
    // shortened.
    for (const auto& [v, text] : std::vector<std::pair<double, std::string>>{{2, "2.0"}, {1.9, "1.9"}, {2.25, "2.25"}, {3, "3.0"}})
        EXPECT_EQ(line_height_text(v), text);
}

TEST(DocsPages, PrintPageEscapesEverythingAndStampsOnlyAnEnabledSeal) {
    // The body already contains &amp;amp; as typed text. It has to be escaped once more, so that
    // the reader sees what was typed and not a bare ampersand. The brackets, dollar sign and brace
    // have no meaning in HTML and stay as they are.
    Json doc{{"id", 5},
             {"village_name", "东山村<&>"},
             {"title", "证明\"<b>"},
             {"doc_no", "JZ-2026-0001"},
             {"doc_date", "2026-03-01"},
             {"body_text", "第一行 <b>&amp;\n[exec rm] $x {\n第三行"},
             {"style", {{"font_size", 20}, {"line_height", 2.2}, {"margin_mm", 25}, {"title_size", 30}}},
             {"seal", {{"enabled", true}, {"has_seal", true}, {"data_url", "data:image/png;base64,QUJD"}}}};
    const std::string html = doc_print_html(doc);
    for (const char* part : {"<title>证明&quot;&lt;b&gt;</title>", "<div class=\"org\">东山村&lt;&amp;&gt;</div>",
                             "<div class=\"no\">文号：JZ-2026-0001</div>", "<h1>证明&quot;&lt;b&gt;</h1>",
                             "第一行 &lt;b&gt;&amp;amp;<br>\n[exec rm] $x {<br>\n第三行</div>", "margin:25mm",
                             ".body{font-size:20px;line-height:2.2;", "font-size:30px;letter-spacing:0.12em",
                             "<img class=\"seal\" src=\"data:image/png;base64,QUJD\" alt=\"公章\">", "window.print()"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // The title and the body both contain this tag, so one unescaped use anywhere on the page
    // fails here.
    EXPECT_EQ(html.find("<b>"), std::string::npos);

    // The image data and has_seal stay in the record, so the missing seal below is due to the
    // enabled flag alone.
    doc["seal"]["enabled"] = false;
    doc["doc_no"] = "";
    // An empty village or title is replaced by a general word, whereas an empty number drops its
    // whole line, label included.
    doc["village_name"] = "";
    doc["title"] = "";
    const std::string plain = doc_print_html(doc);
    EXPECT_EQ(plain.find("class=\"seal\""), std::string::npos);
    EXPECT_EQ(plain.find("文号："), std::string::npos);
    EXPECT_NE(plain.find("<div class=\"org\">村（社区）</div>"), std::string::npos);
    EXPECT_NE(plain.find("<h1>文书</h1>"), std::string::npos);
}

TEST(DocsPages, PreviewShowsTheStyleLineAndTheUnfilledBody) {
    const Json tpl{{"key", "custom"}, {"title", ""}, {"body", "{{正文}}\n<i>"}};
    // The font size 0 shows as the default 16 in the style line, and the line height 2 is written
    // as 2.0, as in the dialog.
    const std::string html = style_preview_html(tpl, DocStyle{.font_size = 0, .title_size = 30, .line_height = 2, .margin_mm = 25});
    for (const char* part : {"<title>预览 · 文书预览</title>", "样式预览（字号 16 / 标题 30 / 行距 2.0 / 边距 25mm）",
                             "{{正文}}<br>\n&lt;i&gt;", "打印预览"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(html.find("setTimeout"), std::string::npos);  // a preview never prints by itself
    EXPECT_EQ(print_file_name(12), "vamor_doc_12.html");
    // A key that is empty or holds path characters is replaced by x as a whole, so ../x cannot
    // lead the file out of its folder.
    for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
             {"c12", "vamor_tpl_preview_c12.html"}, {"", "vamor_tpl_preview_x.html"}, {"../x", "vamor_tpl_preview_x.html"}})
        EXPECT_EQ(preview_file_name(key), name);
}

TEST(DocsTemplates, RowsLabelsAndDialogBody) {
    // The second field has no label. It still counts towards the 2 in the row, and the list of
    // labels shows its key x instead.
    const Json builtin{{"key", "reside"}, {"title", "居住证明"}, {"prefix", "JZ"}, {"builtin", true},
                       {"fields", {{{"key", "name"}, {"label", "姓名"}}, {{"key", "x"}, {"label", ""}}}}};
    EXPECT_EQ(template_row(builtin), (std::vector<std::string>{"reside", "居住证明", "JZ", "内置", "2"}));
    EXPECT_EQ(template_row(Json{{"key", "c3"}, {"builtin", false}})[3], "自制");
    EXPECT_EQ(field_labels_text(builtin), "姓名，x");
    EXPECT_EQ(template_choice(Json{{"key", "c3"}, {"title", ""}}), "c3");
    // A prefix of blanks becomes ZM. Trimming takes only the outer white space, so the break
    // between the two labels survives, since it separates them.
    EXPECT_EQ(template_body(" 低保 ", "  ", " 姓名\n住址 ", "\n正文\n"),
              (Json{{"title", "低保"}, {"prefix", "ZM"}, {"field_labels", "姓名\n住址"}, {"body", "正文"}}));
}

}  // namespace
}  // namespace vamor::client::assistant
