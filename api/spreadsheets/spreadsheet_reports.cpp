/*
 * Answers two GET routes with workbooks built from database rows. Each handler identifies the
 * user, reads its rows inside a short database block, and only then fills the sheets through a
 * callback given to xlsx_response. The special lists copy table columns as they are, with ID-card
 * and phone numbers masked for users who may not see them plain. The population report first
 * reduces residents to Counts per group and then adds those up for the total row and the age
 * sheet. The export is logged after the workbook has been made, so an export that throws leaves no
 * log entry.
 */
#include "api/spreadsheets/spreadsheet_reports.hpp"

#include <array>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/spreadsheets/sheet_writer.hpp"
#include "common/clock.hpp"
#include "common/id_card.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// ---- special lists ----

struct SpecialReport {
    // The kind is at once the value a request may send, the table name in the SELECT and the start
    // of the file name, so changing it changes all three.
    const char* kind;  // also the table
    const char* sheet;
    // These names serve as the SELECT list, the header row and the keys for reading each row.
    // Every list needs id_card and phone, because the masking step sets both on all rows.
    std::vector<const char*> columns;
};

const std::array<SpecialReport, 5>& special_reports() {
    static const std::array<SpecialReport, 5> reports{{
        {"veterans", "军人",
         {"id", "name", "id_card", "phone", "gender", "service_status", "enlist_date", "discharge_date", "military_type",
          "rank_title", "disability_level", "merit_info", "address", "remark"}},
        {"party_members", "党员信息",
         {"id", "name", "id_card", "phone", "party_branch", "party_status", "join_date", "duty", "introducer", "address",
          "remark"}},
        {"dibao_households", "低保户",
         {"id", "household_id", "head_name", "id_card", "phone", "member_count", "category", "monthly_amount",
          "start_date", "address", "remark"}},
        {"tekun_households", "特困户",
         {"id", "household_id", "head_name", "id_card", "phone", "support_type", "monthly_amount", "start_date",
          "address", "remark"}},
        {"disabled_persons", "残疾人",
         {"id", "name", "id_card", "phone", "disability_type", "disability_level", "certificate_no", "nursing_amount",
          "living_amount", "address", "remark"}},
    }};
    return reports;
}

// Gives the date without its dashes for file names, such as 20250314 for 2025-03-14.
std::string date_digits() {
    std::string today = today_local();
    std::erase(today, '-');
    return today;
}

// The pointer stays valid because special_reports() returns a static array.
struct SpecialSheet {
    const SpecialReport* report;
    std::vector<db::Row> rows;
};

void report_special(App& app, const Services& s) {
    app.get("/api/reports/special", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // The text as sent is kept for the log entry; matching uses the trimmed copy.
        const std::string sent = rq.query_text("kind", "all");
        const std::string kind = trim(sent);
        std::vector<SpecialSheet> sheets;
        // An empty kind or "all" takes every list, and any other value has to equal one kind
        // exactly. No match leaves the vector empty, which gives the 400 below.
        for (const auto& r : special_reports())
            if (kind.empty() || kind == "all" || kind == r.kind) sheets.push_back({&r, {}});
        if (sheets.empty()) throw HttpError(400, "不支持专项：" + kind);

        const bool plain = s.can_see_plain(user, true);
        {
            // The block ends before masking and workbook building, so the connection is not held
            // during that slower work.
            auto block = s.db();
            for (auto& sheet : sheets) {
                std::string columns;
                for (const char* c : sheet.report->columns) columns += (columns.empty() ? "" : ", ") + std::string(c);
                // Table and column names cannot be bound as parameters, so they are joined into
                // the text. They come from special_reports() alone; the requested kind is only
                // compared with that list.
                sheet.rows = block->fetch_all("SELECT " + columns + " FROM " + sheet.report->kind + " ORDER BY id DESC");
            }
        }
        if (!plain)
            for (auto& sheet : sheets)
                for (auto& row : sheet.rows) {
                    row["id_card"] = s.mask_id_card(row["id_card"], false);
                    row["phone"] = s.mask_phone(row["phone"], false);
                }

        const auto fill = [&](lxw_workbook* wb) {
            for (const auto& sheet : sheets) {
                lxw_worksheet* ws = add_sheet(wb, sheet.report->sheet);
                const auto& columns = sheet.report->columns;
                write_row(ws, 0, std::vector<std::string_view>(columns.begin(), columns.end()));
                lxw_row_t r = 1;
                for (const auto& row : sheet.rows) {
                    for (std::size_t c = 0; c < columns.size(); ++c)
                        write_value(ws, r, static_cast<lxw_col_t>(c), row[columns[c]]);
                    ++r;
                }
            }
        };
        // One list gives a name like veterans_20250314.xlsx, several give
        // special_report_20250314.xlsx.
        const std::string name =
            (sheets.size() > 1 ? std::string("special_report") : std::string(sheets[0].report->kind)) + "_" +
            date_digits() + ".xlsx";
        Reply reply = s.xlsx_response(fill, name);
        s.write_log(user, "export", "report_special", nullptr, sent);
        return reply;
    });
}

// ---- population structure ----

constexpr std::array<const char*, 5> kBuckets{"0-17", "18-35", "36-59", "60+", "未知年龄"};

// Tallies of one group of people. count_population also uses it for a single person, with total,
// one gender field and one bucket set to 1, so that adding a person and adding a group are the
// same operation.
struct Counts {
    std::int64_t total = 0, male = 0, female = 0, gender_unknown = 0;
    std::array<std::int64_t, 5> buckets{};  // in kBuckets order

    void add(const Counts& o) {
        total += o.total;
        male += o.male;
        female += o.female;
        gender_unknown += o.gender_unknown;
        for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] += o.buckets[i];
    }
};

// The index in kBuckets of an age in full years (below 0 counts as 0), or of "未知年龄".
std::size_t bucket_of(std::optional<int> age) {
    // Both limits of a band belong to it: 17 gives index 0, 18 and 35 give 1, 59 gives 2 and 60
    // gives 3. The indexes must follow the order of kBuckets and of the columns in write_counts.
    if (!age) return 4;
    if (*age < 18) return 0;
    if (*age <= 35) return 1;
    if (*age <= 59) return 2;
    return 3;
}

struct Period {
    std::string title;  // "2025年" or "2025年Q2"
    bool quarterly = false;
    // The day on which ages are measured.
    id_card::Ymd reference;
};

// Chooses title and reference day. A year of 0 means the current one, and any period other than
// "quarter" is treated as a year.
Period period_of(const std::string& period, std::int64_t year_sent, std::int64_t quarter_sent) {
    const auto today = id_card::today_ymd();
    const int year = year_sent ? static_cast<int>(year_sent) : today.year;
    if (period == "quarter") {
        // A quarter outside 1 to 4 falls back to the one today lies in: in May, (5 - 1) / 3 + 1
        // gives 2.
        const int q = quarter_sent >= 1 && quarter_sent <= 4 ? static_cast<int>(quarter_sent) : (today.month - 1) / 3 + 1;
        // The quarter ends in month 3, 6, 9 or 12, of which June and September have 30 days and
        // the other two 31.
        const int month = q * 3;
        return {fmt::format("{}年Q{}", year, q), true, {year, month, month == 6 || month == 9 ? 30 : 31}};
    }
    // A past year is measured on 31 December; otherwise ages are taken as of today.
    return {fmt::format("{}年", year), false, year < today.year ? id_card::Ymd{year, 12, 31} : today};
}

// Grid names by covered building.
std::map<std::string, std::vector<std::string>> grids_by_building(db::Connection& conn) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& r : conn.fetch_all("SELECT gb.building, g.name FROM grid_buildings gb JOIN grids g ON g.id=gb.grid_id "
                                        "ORDER BY gb.grid_id"))
        out[string_or_empty(r["building"])].push_back(string_or_empty(r["name"]));
    return out;
}

// Groups residents who are alive, or have no life status, and are not deleted. The left joins keep
// people without a household or house, who then land in a group for the missing building.
std::map<std::string, Counts> count_population(const Services& s, bool by_grid, const id_card::Ymd& at) {
    std::vector<db::Row> people;
    std::map<std::string, std::vector<std::string>> grids;
    {
        auto block = s.db();
        // A household in the recycle bin counts as none: its people have no building.
        people = block->fetch_all(
            "SELECT r.gender, r.birth_date, r.id_card, ho.building FROM residents r "
            "LEFT JOIN households h ON h.id=r.household_id AND h.deleted_at IS NULL "
            "LEFT JOIN houses ho ON ho.id=h.house_id "
            "WHERE (r.life_status IS NULL OR r.life_status='在世') AND r.deleted_at IS NULL");
        if (by_grid) grids = grids_by_building(block.conn());
    }
    std::map<std::string, Counts> groups;
    for (const auto& p : people) {
        Counts one;
        one.total = 1;
        const Json& gender = p["gender"];
        (gender == "男" ? one.male : gender == "女" ? one.female : one.gender_unknown) = 1;
        // The birth date, else the number (an old 15-digit one as 19YYMMDD); never below 0.
        const auto age = id_card::age_not_below_zero(value_text(p["birth_date"]), string_or_empty(p["id_card"]), at);
        one.buckets[bucket_of(age)] = 1;
        const Json& building = p["building"];
        if (!by_grid) {
            const std::string name = trim(string_or_empty(building));
            groups[name.empty() ? "未填楼栋" : name].add(one);
            continue;
        }
        // The lookup needs the exact stored building text. A null building, or one that no grid
        // covers, goes to a group marked as outside the grids, so that nobody drops out of the
        // report.
        const auto covered = building.is_string() ? grids.find(building.get<std::string>()) : grids.end();
        if (covered == grids.end()) {
            const std::string stored = string_or_empty(building);
            groups[(stored.empty() ? std::string("未分楼栋") : stored) + "（未入网格）"].add(one);
            continue;
        }
        // A building listed under several grids adds its people to each of them.
        for (const auto& grid : covered->second) groups[grid].add(one);
    }
    return groups;
}

void write_counts(lxw_worksheet* ws, lxw_row_t row, std::string_view key, const Counts& c) {
    write_text(ws, row, 0, key);
    // The order must match the header row of the detail sheet; column 0 holds the group name,
    // hence the shift by one below.
    const std::array<std::int64_t, 9> values{c.total,      c.male,       c.female,     c.gender_unknown, c.buckets[0],
                                             c.buckets[1], c.buckets[2], c.buckets[3], c.buckets[4]};
    for (std::size_t i = 0; i < values.size(); ++i)
        write_value(ws, row, static_cast<lxw_col_t>(i + 1), values[i]);
}

void report_population(App& app, const Services& s) {
    app.get("/api/reports/population", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const Period period = period_of(rq.query_text("period", "year"), rq.query_int("year", 0, {.min = 0, .max = 9999}),
                                        rq.query_int("quarter", 0));
        const bool by_grid = trim(rq.query_text("group_by", "building")) == "grid";
        const std::string grouping = by_grid ? "grid" : "building";
        const auto groups = count_population(s, by_grid, period.reference);

        const auto fill = [&](lxw_workbook* wb) {
            lxw_worksheet* about = add_sheet(wb, "报表说明");
            const std::string kind = std::string("人口结构") + (period.quarterly ? "季报" : "年报");
            const std::string reference = id_card::iso_text(period.reference);
            // The pairs hold views only, so kind and reference are named variables that live until
            // the rows are written; views of temporaries would dangle.
            const std::vector<std::pair<std::string_view, std::string_view>> lines{
                {"系统", kAppName},     {"报表", kind},
                {"周期", period.title}, {"统计日", reference},
                {"分组", by_grid ? "按网格" : "按楼栋"}, {"说明", "仅统计在世且未删除居民"}};
            lxw_row_t row = 0;
            for (const auto& [k, v] : lines) write_row(about, row++, {k, v});

            lxw_worksheet* detail = add_sheet(wb, "分组明细");
            write_row(detail, 0, {"分组", "人数", "男", "女", "未知性别", "0-17", "18-35", "36-59", "60+", "未知年龄"});
            // Filled while the detail rows are written and read again by the age sheet, which
            // therefore has to come after that loop.
            Counts sum;
            row = 1;
            for (const auto& [key, counts] : groups) {
                write_counts(detail, row++, key, counts);
                sum.add(counts);
            }
            write_counts(detail, row, "合计", sum);

            lxw_worksheet* ages = add_sheet(wb, "年龄汇总");
            write_row(ages, 0, {"年龄段", "人数"});
            for (std::size_t i = 0; i < kBuckets.size(); ++i) {
                write_text(ages, static_cast<lxw_row_t>(i + 1), 0, kBuckets[i]);
                write_value(ages, static_cast<lxw_row_t>(i + 1), 1, sum.buckets[i]);
            }
        };
        std::string name = "population_" + period.title + "_" + grouping + "_" + date_digits() + ".xlsx";
        // Replaces each "年" to keep the file name in ASCII: "2025年Q2" becomes "2025YQ2". The loop
        // ends because the replacement does not contain the character it looks for.
        for (std::size_t at; (at = name.find("年")) != std::string::npos;) name.replace(at, std::string("年").size(), "Y");
        Reply reply = s.xlsx_response(fill, name);
        s.write_log(user, "export", "report_population", nullptr, period.title + "/" + grouping);
        return reply;
    });
}

}  // namespace

void register_spreadsheet_reports(App& app, const Services& s) {
    report_special(app, s);
    report_population(app, s);
}

}  // namespace vamor::api
