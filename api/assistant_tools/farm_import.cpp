/*
 * Turns an uploaded workbook or text file into rows of cells, checks them, and merges them into
 * the plot table; a second route empties the register after a typed confirmation. An upload passes
 * through file_rows, detect_header and parse_import_row, and the finished rows go to store_import.
 * The whole file is read and checked before the database is opened, so a bad row anywhere stops
 * the import with nothing written. store_import then loads every plot, settles matches in memory,
 * and only afterwards issues updates and inserts.
 */
#include "api/assistant_tools/farm_import.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "api/assistant_tools/bulk_insert.hpp"
#include "api/assistant_tools/farm_register.hpp"
#include "api/workbook_texts.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace farm {

// UTF-8 is tested first because the test is strict, while GBK accepts many byte pairs that are
// really UTF-8 and would turn them into wrong characters.
std::optional<std::string> decode_text(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (valid_utf8(bytes)) return std::string(bytes);
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Closes the converter on each of the returns below, the failing ones included.
    const std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    // A two-byte GBK character takes at most three bytes in UTF-8, so twice the input plus a
    // margin leaves room for the result in one call.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    // Bytes that are no GBK, or a character cut off at the end, make the whole text unreadable; no
    // partly converted text is returned.
    if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

// A small state machine over the bytes. The record a,"b,""c""" gives the two fields a and b,"c":
// inside quotes a delimiter or line break is plain text and a doubled quote stands for one.
std::vector<std::vector<std::string>> csv_rows(std::string_view text) {
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    // A tie goes to the comma, so a file with a single column and neither character is still read
    // as comma separated.
    const char delimiter = std::count(first.begin(), first.end(), ',') >= std::count(first.begin(), first.end(), '\t') ? ',' : '\t';
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // `any` tells that the current record has begun, even if it has no characters in a field yet.
    bool quoted = false, any = false;
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
    };
    auto end_row = [&] {
        end_field();
        rows.push_back(std::move(row));
        row.clear();
        any = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        any = true;
        // A quote opens a quoted field only at the field's start; in 5"x it is kept as an ordinary
        // character.
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == delimiter) {
            end_field();
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end; without the extra step each such line would be
            // followed by an empty record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
        } else {
            field += c;
        }
    }
    // Stores a last record that has no line end. Text that does end in a line break leaves all
    // three conditions false, so no empty record is added.
    if (any || !field.empty() || !row.empty()) end_row();
    return rows;
}

}  // namespace farm

namespace {
using namespace farm;

// The values index the column map, so kFields must stay last: it is the size of that map.
enum Field { kVillage, kGroup, kHousehold, kLand, kIdCard, kFields };

// A header cell without any white space (ideographic spaces included) or byte-order marks.
std::string header_key(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const unsigned char c = cell[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
        const std::string_view rest = std::string_view(cell).substr(i);
        if (rest.substr(0, 3) == "\xE3\x80\x80" || rest.substr(0, 3) == "\xEF\xBB\xBF") {  // U+3000, U+FEFF
            // Two here and one from the loop pass over the three bytes of the character.
            i += 2;
            continue;
        }
        if (rest.substr(0, 2) == "\xC2\xA0") {  // U+00A0
            i += 1;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Gives the column of each field, -1 where the heading is absent. Headings must match exactly once
// white space is gone: "耕地 数量" is found, a heading with a unit added is not. If two columns fit
// one field, the later one wins.
std::array<int, kFields> detect_header(const std::vector<std::string>& header) {
    std::array<int, kFields> map;
    map.fill(-1);
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string k = header_key(header[i]);
        const int col = static_cast<int>(i);
        if (k == "村") map[kVillage] = col;
        else if (k == "组") map[kGroup] = col;
        else if (k == "户") map[kHousehold] = col;
        else if (k == "耕地数量" || k == "耕地" || k == "面积") map[kLand] = col;
        else if (k == "身份证" || k == "身份证号" || k == "身份证号码") map[kIdCard] = col;
    }
    return map;
}

struct ImportRow {
    std::string village, group_name, household, id_card;
    double land = 0;
};

// Looks at length and characters only: 15 digits, or 17 digits followed by a digit or X. The
// length is in bytes, so full-width digits do not pass.
bool id_card_shape(const std::string& v) {
    if (v.size() == 15) return all_digits(v);
    return v.size() == 18 && all_digits(v.substr(0, 17)) && (std::isdigit(static_cast<unsigned char>(v[17])) || v[17] == 'X' || v[17] == 'x');
}

// Returns nullopt when all five known columns are blank, even if other columns hold text; such a
// row is skipped, not refused.
std::optional<ImportRow> parse_import_row(const std::vector<std::string>& cells, const std::array<int, kFields>& map) {
    auto cell = [&](Field f) -> std::string {
        // A record may be shorter than the header, and an optional column may be -1; both read as
        // an empty cell.
        const int c = map[f];
        return c >= 0 && static_cast<std::size_t>(c) < cells.size() ? trim(cells[c]) : std::string();
    };
    ImportRow r;
    r.village = cell(kVillage);
    r.group_name = cell(kGroup);
    r.household = cell(kHousehold);
    const std::string land = cell(kLand);
    std::string card;
    for (const char ch : cell(kIdCard))
        if (!std::isspace(static_cast<unsigned char>(ch))) card += ch;
    card = trim(card);  // ideographic spaces
    if (r.village.empty() && r.group_name.empty() && r.household.empty() && land.empty() && card.empty()) return std::nullopt;
    if (r.household.empty()) throw HttpError(400, "存在缺少「户」的行");
    // A land that is no number is refused rather than stored as 0 over the real land.
    r.land = dec_text(land);
    // dec_text gives 0 for text that does not read, so "abc" is caught by reads_as_number and
    // "nan" by the finiteness test. An empty cell is allowed and means 0.
    if ((!land.empty() && !reads_as_number(land)) || !std::isfinite(r.land) || r.land < 0)
        throw HttpError(400, "户「" + r.household + "」耕地数量无效");
    if (!card.empty() && !id_card_shape(card)) throw HttpError(400, "户「" + r.household + "」身份证格式无效");
    // Upper case makes a final x and X the same number when plots are matched.
    r.id_card = ascii_upper(card);
    return r;
}

// The file name's ending alone picks the reader; every other ending is taken as CSV text. A
// missing workbook reader is a 500, a file that cannot be read a 400.
std::vector<std::vector<std::string>> file_rows(const Services& s, const std::string& file_name, std::string_view bytes) {
    const std::string lower = ascii_lower(file_name);
    const bool workbook = lower.ends_with(".xlsx") || lower.ends_with(".xlsm");
    if (workbook) {
        const auto read = s.shared().find<ActiveSheetTexts>(kActiveSheetTexts);
        if (!read) throw HttpError(500, "服务未安装 Excel 读取组件");
        try {
            return (*read)(bytes);
        } catch (const std::exception& e) {
            throw HttpError(400, std::string("解析失败：") + e.what());
        }
    }
    const auto text = decode_text(bytes);
    if (!text) throw HttpError(400, "无法识别文件编码");
    return csv_rows(*text);
}

// The first record must be the header, and the four needed columns are checked before any row is
// parsed.
std::vector<ImportRow> read_import(const Services& s, const std::string& file_name, std::string_view bytes) {
    const auto rows = file_rows(s, file_name, bytes);
    if (rows.empty()) throw HttpError(400, "文件为空");
    const auto map = detect_header(rows[0]);
    const std::pair<Field, const char*> needed[] = {{kVillage, "村"}, {kGroup, "组"}, {kHousehold, "户"}, {kLand, "耕地数量"}};
    for (const auto& [field, heading] : needed)
        if (map[field] < 0)
            throw HttpError(400, std::string("表头需包含：村、组、户、耕地数量（当前缺少「") + heading + "」）；身份证可选");
    std::vector<ImportRow> out;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // csv_rows gives a blank line as a record with one empty cell; such records are dropped
        // here.
        if (std::all_of(rows[i].begin(), rows[i].end(), [](const std::string& c) { return trim(c).empty(); })) continue;
        if (auto row = parse_import_row(rows[i], map)) out.push_back(std::move(*row));
    }
    return out;
}

// Counts rows of the file, not plots: a new household listed twice without a number gives one
// added and one updated.
struct ImportCounts {
    std::int64_t added = 0, updated = 0;
};

// One plot as the import sees it; `pending` until it is inserted.
struct KnownPlot {
    // Stays 0 while the plot is pending; `row` in turn is filled only for pending plots, since an
    // update leaves the names alone.
    std::int64_t id = 0;
    double land = 0;
    std::string id_card;
    bool pending = false, changed = false;
    ImportRow row;
};

// The plot a row names, among the plots of its household name (`same_name`, in id order); nullopt
// for a new one. Rows whose ID-card numbers differ are different households of one name: a row with
// a number takes the plot of that number, else one of the name that has no number yet. A row without
// a number takes the one plot of its name, and is refused when the name is shared.
std::optional<std::size_t> plot_of_row(const std::vector<KnownPlot>& plots, const std::vector<std::size_t>& same_name,
                                       const ImportRow& row) {
    if (same_name.empty()) return std::nullopt;
    if (row.id_card.empty()) {
        if (same_name.size() == 1) return same_name.front();
        throw HttpError(400, "户「" + row.household + "」有多户同名，请填写身份证号区分");
    }
    // The search for an equal number runs through all plots of the name before a plot without one
    // is considered, so an exact match wins even with a higher id.
    for (const std::size_t i : same_name)
        if (ascii_upper(plots[i].id_card) == row.id_card) return i;
    // Once a row has given its number to such a plot, the plot is no longer blank: with one
    // unnumbered plot and two rows of different numbers, the first row takes it and the second
    // becomes a new plot.
    for (const std::size_t i : same_name)
        if (trim(plots[i].id_card).empty()) return i;
    return std::nullopt;
}

// Works on an in-memory picture that includes plots added by earlier rows, so a later row can
// match one that is not in the database yet.
ImportCounts store_import(db::Connection& conn, const std::vector<ImportRow>& rows) {
    // The household name of a plot: village, group and household, compared as the database compares text.
    const bool fold = !conn.is_sqlite();
    auto name_of = [fold](const std::string& v, const std::string& g, const std::string& h) {
        // The separator keeps the parts apart; without it "ab" + "c" and "a" + "bc" would share a
        // key.
        std::string k = v + '\x1f' + g + '\x1f' + h;
        return fold ? ascii_lower(k) : k;
    };
    std::vector<KnownPlot> plots;
    // Holds positions rather than pointers, because `plots` grows during the loop and may move its
    // elements.
    std::map<std::string, std::vector<std::size_t>> by_name;
    for (const auto& row : conn.fetch_all("SELECT id, village, group_name, household, id_card, land_area FROM farm_plots ORDER BY id")) {
        KnownPlot p;
        p.id = json_int(row["id"]);
        p.land = dec(row["land_area"]);
        p.id_card = value_text(row["id_card"]);
        plots.push_back(std::move(p));
        by_name[name_of(value_text(row["village"]), value_text(row["group_name"]), value_text(row["household"]))].push_back(
            plots.size() - 1);
    }
    ImportCounts counts;
    for (const auto& row : rows) {
        auto& same_name = by_name[name_of(row.village, row.group_name, row.household)];
        if (const auto found = plot_of_row(plots, same_name, row)) {
            KnownPlot& p = plots[*found];
            // A row without a number never erases the one already stored.
            const std::string card = row.id_card.empty() ? p.id_card : row.id_card;
            // Once set, the flag stays set for later rows of the same plot. A plot whose rows
            // bring nothing new keeps its old updated_at, though it counts as updated.
            p.changed = p.changed || p.land != row.land || card != p.id_card;
            p.land = row.land;
            p.id_card = card;
            ++counts.updated;
            continue;
        }
        KnownPlot p;
        p.pending = true;
        p.land = row.land;
        p.id_card = row.id_card;
        p.row = row;
        plots.push_back(std::move(p));
        same_name.push_back(plots.size() - 1);
        ++counts.added;
    }
    const std::string now = now_local();
    std::vector<db::Params> inserts;
    for (const auto& p : plots) {
        // Pending is tested first: a plot added by one row and altered by the next is also marked
        // changed, but has no id to update. Land and number come from the plot, not from p.row, so
        // the last row's values are inserted.
        if (p.pending) {
            inserts.push_back({p.row.village, p.row.group_name, p.row.household, p.id_card, p.land, now, now});
        } else if (p.changed) {
            conn.execute("UPDATE farm_plots SET land_area=%s, id_card=%s, updated_at=%s WHERE id=%s", {p.land, p.id_card, now, p.id});
        }
    }
    insert_rows(conn, "farm_plots(village, group_name, household, id_card, land_area, created_at, updated_at)", inserts);
    return counts;
}

}  // namespace

// The handlers hold `s` by reference, so it must outlive the app's routes.
void register_farm_import(App& app, const Services& s) {
    app.post("/api/farm/import", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const auto file = rq.form_part("file");
        if (!file) web::throw_field_error(Json::array({"body", "file"}), "field required", "value_error.missing");
        if (file->content.empty()) throw HttpError(400, "文件为空");
        const auto rows = read_import(s, std::string(file->filename), file->content);
        ImportCounts counts;
        {
            // The database block ends before the log entry is written, and a failed import throws
            // past the log.
            auto block = s.db();
            counts = store_import(block.conn(), rows);
        }
        s.write_log(user, "import", "farm_plots", 0,
                    "ok=" + std::to_string(counts.added) + ",skip=" + std::to_string(counts.updated));
        return Json{{"ok", true},
                    {"added", counts.added},
                    {"updated", counts.updated},
                    {"msg", "新增 " + std::to_string(counts.added) + " 户，更新 " + std::to_string(counts.updated) + " 户"}};
    });
    app.post("/api/farm/clear", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        // A request without a body leaves the confirmation empty and is therefore refused,
        // although the mode defaults to "all".
        std::string mode = "all", confirm;
        if (rq.body().present()) {
            web::Fields f(rq.body());
            mode = f.text("mode", "all");
            confirm = f.text("confirm_text", "");
            f.done();
        }
        if (trim(confirm) != "清空") throw HttpError(400, "请输入「清空」二字确认");
        if (mode != "all" && mode != "plantings") throw HttpError(400, "未知清空方式");
        std::int64_t plots = 0, plantings = 0;
        {
            auto block = s.db();
            // Counted before the deletes, since the answer reports these numbers.
            plantings = json_int(block->fetch_value("SELECT COUNT(*) FROM farm_plantings"));
            plots = json_int(block->fetch_value("SELECT COUNT(*) FROM farm_plots"));
            block->execute("DELETE FROM farm_plantings");
            if (mode == "all") block->execute("DELETE FROM farm_plots");
        }
        s.write_log(user, "delete", "farm_clear", 0, mode);
        const std::string msg = mode == "plantings"
                                    ? "已清空种植与稻作 " + std::to_string(plantings) + " 条，户耕地仍保留 " + std::to_string(plots) + " 户"
                                    : "已清空全部数据：" + std::to_string(plots) + " 户、" + std::to_string(plantings) + " 条种植记录";
        // In "plantings" mode `plots` is the number of plots kept, otherwise the number deleted.
        return Json{{"ok", true}, {"msg", msg}, {"plots", plots}, {"plantings", plantings}};
    });
}

}  // namespace vamor::api
