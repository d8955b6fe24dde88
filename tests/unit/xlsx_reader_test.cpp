// The workbook reader against files made elsewhere: a workbook written by openpyxl (an independent
// xlsx implementation, tests/fixtures/xlsx_fixture.py) read by both, workbooks put together part
// by part here for what that program never writes, and the bounds on what is read at all.
#include <sys/wait.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "common/xlsx_reader.hpp"
#include "support/xlsx_files.hpp"

namespace vamor {
namespace {

namespace fs = std::filesystem;
using xlsx::Cell;
using Why = xlsx::ReadError::Why;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A ZIP archive of the given parts (name -> content), deflated.
std::string zip_of(const std::map<std::string, std::string>& parts) {
    test::TempDir dir;
    const std::string path = (dir.path() / "a.zip").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& [name, content] : parts) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    return file_bytes(path);
}

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string ns_attrs() { return std::string(" xmlns:x=\"") + kMain + "\" xmlns:r=\"" + kRel + "\""; }

// A workbook as some writers spell it: every element prefixed, absolute and relative targets,
// the 1904 date system, rows and cells without references, and the Chinese built-in formats.
std::map<std::string, std::string> prefixed_workbook() {
    const std::string rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    return {
        {"_rels/.rels", "<Relationships xmlns=\"" + rel_ns + "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                            "/officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<x:workbook" + ns_attrs() +
                                "><x:workbookPr date1904=\"1\"/><x:bookViews><x:workbookView activeTab=\"1\"/>"
                                "</x:bookViews><x:sheets><x:sheet name=\"甲\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "<x:sheet name=\"乙\" sheetId=\"2\" r:id=\"rId2\"/></x:sheets></x:workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + rel_ns + "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
             "/worksheet\" Target=\"worksheets/a.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRel +
             "/worksheet\" Target=\"/xl/worksheets/b.xml\"/><Relationship Id=\"rId3\" Type=\"" + kRel +
             "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml",
         "<x:styleSheet" + ns_attrs() +
             "><x:numFmts><x:numFmt numFmtId=\"200\" formatCode=\"[$-804]yyyy/m/d;@\"/>"
             "<x:numFmt numFmtId=\"201\" formatCode=\"0.00E+00\"/><x:numFmt numFmtId=\"202\" formatCode=\"0.00&quot;元&quot;\"/>"
             "</x:numFmts><x:cellXfs><x:xf numFmtId=\"0\"/><x:xf numFmtId=\"31\"/><x:xf numFmtId=\"32\"/>"
             "<x:xf numFmtId=\"57\"/><x:xf numFmtId=\"200\"/><x:xf numFmtId=\"201\"/><x:xf numFmtId=\"202\"/>"
             "</x:cellXfs></x:styleSheet>"},
        {"xl/worksheets/a.xml",
         "<x:worksheet" + ns_attrs() +
             "><x:sheetData>"
             "<x:row><x:c t=\"inlineStr\"><x:is><x:t>一</x:t></x:is></x:c><x:c><x:v>5</x:v></x:c></x:row>"
             "<x:row r=\"3\"><x:c r=\"C3\" s=\"1\"><x:v>0</x:v></x:c><x:c r=\"B3\" s=\"2\"><x:v>0.5</x:v></x:c>"
             "<x:c r=\"D3\" s=\"3\"><x:v>1</x:v></x:c><x:c r=\"D3\" s=\"3\"><x:v>2</x:v></x:c>"
             "<x:c r=\"E3\" s=\"4\"><x:v>366</x:v></x:c><x:c r=\"F3\" s=\"5\"><x:v>1234.5</x:v></x:c>"
             "<x:c r=\"G3\" s=\"6\"><x:v>12</x:v></x:c><x:c r=\"H3\" s=\"1\"/></x:row>"
             "</x:sheetData></x:worksheet>"},
        {"xl/worksheets/b.xml",
         "<x:worksheet" + ns_attrs() +
             "><x:sheetData><x:row r=\"2\"><x:c r=\"A2\" t=\"b\"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>"},
    };
}

std::string text_at(const xlsx::Sheet& sheet, std::size_t row, std::size_t col) {
    if (row >= sheet.rows.size()) return "<no row>";
    const Cell* cell = sheet.rows[row].at(col);
    return cell ? xlsx::cell_text(*cell) : "<no cell>";
}

TEST(XlsxReader, ReadsAWorkbookOfAnotherProgramAsThatProgramDoes) {
    test::TempDir dir;
    const fs::path path = dir.path() / "fixture.xlsx";
    ASSERT_TRUE(test::run_xlsx_fixture("make", path.string()).has_value());
    const std::string bytes = file_bytes(path);
    const auto theirs = test::openpyxl_texts(bytes);
    ASSERT_TRUE(theirs.has_value());

    const xlsx::Workbook book(bytes);
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"填写说明", "数据", "空表"}));
    EXPECT_EQ(book.active_index(), 1u);
    EXPECT_EQ(test::read_back(bytes), theirs->texts);

    // What each cell is, beyond its text.
    const xlsx::Sheet& data = book.sheet(1);
    const struct {
        std::size_t row, col;
        Cell::Kind kind;
        const char* text;
    } cells[] = {
        {1, 1, Cell::Kind::text, "430102199001011234"},  // an ID-card number stays text
        {1, 2, Cell::Kind::number, "12"},
        {3, 1, Cell::Kind::date, "2024-01-05"},
        {3, 2, Cell::Kind::date, "2023-12-31"},  // a custom 年月日 format, time of day dropped
        {3, 3, Cell::Kind::boolean, "True"},
        {4, 0, Cell::Kind::date, "2023-03-15"},  // built-in format 14
        {4, 1, Cell::Kind::time, "08:30:00"},
        {6, 0, Cell::Kind::text, "内联\r文本"},
        {6, 1, Cell::Kind::number, "2"},          // a formula's cached value
        {6, 2, Cell::Kind::text, "李四!"},
        {6, 3, Cell::Kind::empty, ""},            // a formula never calculated
        {6, 4, Cell::Kind::error, "#DIV/0!"},
        {6, 5, Cell::Kind::text, "富文本"},       // rich runs joined, the phonetic run left out
    };
    for (const auto& c : cells) {
        const Cell* cell = data.rows.at(c.row).at(c.col);
        ASSERT_NE(cell, nullptr) << c.row << "," << c.col;
        EXPECT_EQ(cell->kind, c.kind) << c.text;
        EXPECT_EQ(xlsx::cell_text(*cell), c.text);
    }
    EXPECT_EQ(data.rows.at(0).at(3), nullptr);  // the gap in the header row
    EXPECT_TRUE(data.rows.at(2).cells.empty());  // the empty row
    EXPECT_TRUE(book.sheet(2).rows.empty());
}

TEST(XlsxReader, PrefixedPartsChineseFormatsAnd1904Dates) {
    const xlsx::Workbook book(zip_of(prefixed_workbook()));
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"甲", "乙"}));
    EXPECT_EQ(book.active_index(), 1u);
    const xlsx::Sheet& a = book.sheet(0);
    const struct {
        std::size_t row, col;
        const char* text;
    } cells[] = {
        {0, 0, "一"},          {0, 1, "5"},          // no row or cell references: in order
        {2, 2, "1904-01-01"},  {2, 1, "12:00:00"},   // built-in 31 (年月日) and 32 (时分)
        {2, 3, "1904-01-03"},                        // the later of two cells of one column
        {2, 4, "1905-01-01"},  {2, 5, "1234.5"},     // a locale-tagged date; exponent format is no date
        {2, 6, "12"},          {2, 7, ""},           // quoted 元 is no date; a cell without a value
    };
    for (const auto& c : cells) EXPECT_EQ(text_at(a, c.row, c.col), c.text) << c.row << "," << c.col;
    EXPECT_EQ(text_at(book.sheet(1), 1, 0), "False");
}

TEST(XlsxReader, SerialDatesOfThe1900System) {
    auto parts = prefixed_workbook();
    parts["xl/workbook.xml"] = "<x:workbook" + ns_attrs() +
                               "><x:sheets><x:sheet name=\"甲\" r:id=\"rId1\"/></x:sheets></x:workbook>";
    const struct {
        const char* serial;
        const char* date;
    } cases[] = {{"1", "1900-01-01"}, {"59", "1900-02-28"}, {"61", "1900-03-01"}, {"45000.75", "2023-03-15"}};
    std::string row;
    char col = 'A';
    for (const auto& c : cases)
        row += std::string("<x:c r=\"") + col++ + "1\" s=\"1\"><x:v>" + c.serial + "</x:v></x:c>";
    parts["xl/worksheets/a.xml"] = "<x:worksheet" + ns_attrs() + "><x:sheetData><x:row r=\"1\">" + row +
                                   "</x:row></x:sheetData></x:worksheet>";
    const xlsx::Workbook book(zip_of(parts));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(text_at(book.sheet(0), 0, i), cases[i].date);
}

TEST(XlsxReader, NumberTexts) {
    const struct {
        const char* literal;
        const char* text;
    } cases[] = {{"12", "12"}, {"007", "7"}, {"-3", "-3"}, {"2.5", "2.5"}, {"1E+20", "1e+20"},
                 {"3.0", "3.0"}, {"430102199001011234", "430102199001011234"}, {"1e-5", "1e-05"}};
    for (const auto& c : cases) {
        Cell cell;
        cell.kind = Cell::Kind::number;
        cell.value = c.literal;
        cell.number = std::stod(c.literal);
        EXPECT_EQ(xlsx::cell_text(cell), c.text) << c.literal;
    }
}

Why failure_of(const std::string& bytes, bool read_sheets = false, const xlsx::Limits& limits = {}) {
    try {
        const xlsx::Workbook book(bytes, limits);
        if (read_sheets)
            for (std::size_t i = 0; i < book.sheet_names().size(); ++i) book.sheet(i);
    } catch (const xlsx::ReadError& e) {
        return e.why;
    }
    ADD_FAILURE() << "read without an error";
    return Why::unreadable;
}

// The archive with the uncompressed size of its first entry, as the central directory states
// it, set to `size`: the bound is checked before anything is unpacked.
std::string with_declared_size(std::string zip, std::uint32_t size) {
    const auto at = zip.find("PK\x01\x02");
    EXPECT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) zip[at + 24 + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return zip;
}

TEST(XlsxReader, RefusesWhatIsNoWorkbookOrTooLarge) {
    auto broken = prefixed_workbook();
    broken["xl/worksheets/a.xml"] = "<x:worksheet" + ns_attrs() + "><x:sheetData><x:row>";
    auto bad_shared = prefixed_workbook();
    bad_shared["xl/worksheets/b.xml"] = "<x:worksheet" + ns_attrs() +
                                        "><x:sheetData><x:row><x:c t=\"s\"><x:v>9</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    auto no_workbook = prefixed_workbook();
    no_workbook.erase("xl/workbook.xml");
    EXPECT_EQ(failure_of("这不是表格"), Why::not_xlsx);
    EXPECT_EQ(failure_of(zip_of({{"readme.txt", "hello"}})), Why::not_xlsx);
    EXPECT_EQ(failure_of(zip_of(no_workbook)), Why::not_xlsx);
    EXPECT_EQ(failure_of(zip_of(broken), true), Why::unreadable);
    EXPECT_EQ(failure_of(zip_of(bad_shared), true), Why::unreadable);
    EXPECT_EQ(failure_of(std::string(xlsx::kMaxWorkbookBytes + 1, 'x')), Why::too_large);
    EXPECT_EQ(failure_of(with_declared_size(zip_of(prefixed_workbook()), 300u * 1024 * 1024)), Why::too_large);
    // An entry that unpacks to more than it declares (the bound counts declared sizes).
    EXPECT_EQ(failure_of(with_declared_size(zip_of(prefixed_workbook()), 10), true), Why::unreadable);
}

// Small files built to cost the reader far more than their size: each is refused, none is read whole.
TEST(XlsxReader, RefusesHostileParts) {
    const auto sheet_a = [](const std::string& data, const std::string& prolog = "") {
        auto parts = prefixed_workbook();
        parts["xl/worksheets/a.xml"] =
            prolog + "<x:worksheet" + ns_attrs() + "><x:sheetData>" + data + "</x:sheetData></x:worksheet>";
        return parts;
    };
    const auto repeat = [](const std::string& text, std::size_t n) {
        std::string out;
        out.reserve(text.size() * n);
        for (std::size_t i = 0; i < n; ++i) out += text;
        return out;
    };
    // One shared string of 1 MB in 300 cells: 300 MB of cells from a file of a few kilobytes.
    auto amplified = sheet_a(repeat("<x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row>", 300));
    amplified["xl/sharedStrings.xml"] = "<sst xmlns=\"" + std::string(kMain) + "\"><si><t>" +
                                        std::string(1024 * 1024, 'a') + "</t></si></sst>";
    amplified["xl/_rels/workbook.xml.rels"].insert(amplified["xl/_rels/workbook.xml.rels"].rfind("</Relationships>"),
                                                   std::string("<Relationship Id=\"rId9\" Type=\"") + kRel +
                                                       "/sharedStrings\" Target=\"sharedStrings.xml\"/>");
    // The bound on cells is the bound on unpacked parts; a smaller one shows the same at less cost.
    const xlsx::Limits small{.unpacked_bytes = 16u * 1024 * 1024};

    const struct {
        const char* what;
        std::map<std::string, std::string> parts;
        Why why;
        xlsx::Limits limits = {};
    } cases[] = {
        {"a shared string repeated past the bound", amplified, Why::too_large, small},
        {"one cell in the last row a sheet can have", sheet_a("<x:row r=\"1048576\"><x:c><x:v>1</x:v></x:c></x:row>"),
         Why::too_large, small},
        {"a row of over 4 MB", sheet_a("<x:row>" + repeat("<x:c/>", 800 * 1024) + "</x:row>"), Why::too_large},
        {"entities of its own", sheet_a("<x:row><x:c t=\"str\"><x:v>&a;</x:v></x:c></x:row>",
                                        "<!DOCTYPE x:worksheet [<!ENTITY a \"aaaaaaaa\">]>"), Why::unreadable},
        {"elements nested 100 deep", sheet_a("<x:row>" + repeat("<x:c>", 100) + repeat("</x:c>", 100) + "</x:row>"),
         Why::unreadable},
        {"an end tag out of place", sheet_a("<x:row><x:c></x:row></x:c>"), Why::unreadable},
        {"an unterminated comment", sheet_a("<!-- <x:row/>"), Why::unreadable},
        {"a cell that is no XML", sheet_a("<x:row><x:c><x:v>1</x:v a=></x:c></x:row>"), Why::unreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(zip_of(c.parts), true, c.limits), c.why) << c.what;

    // What those bounds leave alone: a comment, a processing instruction, a quoted '>' and rows
    // read in runs across more than one parse.
    const xlsx::Workbook fine(zip_of(sheet_a("<!-- x --><?pi x?>" +
                                             repeat("<x:row><x:c t=\"inlineStr\" a=\"1>0\"><x:is><x:t>甲</x:t></x:is></x:c></x:row>",
                                                    20000))));
    ASSERT_EQ(fine.sheet(0).rows.size(), 20000u);
    EXPECT_EQ(text_at(fine.sheet(0), 19999, 0), "甲");
}

}  // namespace
}  // namespace vamor
