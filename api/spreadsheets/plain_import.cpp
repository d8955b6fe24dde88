/*
 * Serves the fill-in template and imports a filled workbook by adding its rows one at a time. The
 * import route checks the kind, the file and the header before it opens the database, then turns
 * each row into a record and hands it to the insert function of its kind. A row that fails is
 * counted and reported while the loop goes on, so one request can both create and skip rows.
 * Number checks and the inserts that rely on them run under shared locks.
 */
#include "api/spreadsheets/plain_import.hpp"

#include "api/households_residents/benefit_values.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/residents.hpp"
#include "api/spreadsheets/export_columns.hpp"
#include "api/spreadsheets/import_kinds.hpp"
#include "api/spreadsheets/import_rules.hpp"
#include "api/spreadsheets/import_sheet.hpp"
#include "api/spreadsheets/sheet_writer.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Limits only the messages in the answer; the skipped count goes on past it.
constexpr std::size_t kMaxErrors = 30;

bool plain_kind(std::string_view kind) { return kind == "houses" || kind == "households" || kind == "residents"; }

// The kind's export headers and fields, then the usual other spellings.
HeaderMap plain_header_map(std::string_view kind) {
    // The export columns go in first and emplace does not overwrite, so the other spellings only
    // add headers that are not there yet. The result of export_kind is dereferenced unchecked,
    // which relies on the route having passed the kind through plain_kind.
    HeaderMap map;
    for (const auto& c : export_kind(kind)->columns) {
        map.emplace(c.header, c.field);
        map.emplace(c.field, c.field);
    }
    static constexpr std::pair<const char*, const char*> kOthers[] = {
        {"组别", "group_name"},           {"生产组", "group_name"},       {"小组", "group_name"},
        {"户籍号", "household_no"},       {"户主姓名", "head_name"},      {"出生年月", "birth_date"},
        {"在世/去世", "life_status"},     {"生存状态", "life_status"},    {"空挂", "is_vacant"},
        {"是否空挂", "is_vacant"},        {"是否空挂户", "is_vacant"},    {"空挂户", "is_vacant"},
        {"is_vacant", "is_vacant"},       {"人户分离标记", "is_separated"}, {"是否人户分离", "is_separated"},
        {"人户分离", "is_separated"},     {"is_separated", "is_separated"},
    };
    for (const auto& [header, field] : kOthers) map.emplace(header, field);
    return map;
}

// A refusal whose message is complete as it stands. The route reports it without the "失败：" prefix
// that it puts before other exceptions.
struct RowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A date cell is stored as "YYYY-MM-DD"; text that reads as no date is refused with the row.
Json row_date(const Json& record, const char* field, const char* label) {
    const std::string text = row_text(record, field);
    if (text.empty()) return nullptr;
    if (const auto d = read_date(text)) return *d;
    throw RowError(std::string(label) + "无效：" + text);
}

Json digits_or_null(const std::string& text) {
    // Eighteen digits is the longest length that always fits a signed 64-bit integer, whose
    // maximum has nineteen, so stoll cannot overflow here. A 19-digit text gives null, and so does
    // one with letters: the row is stored without the link instead of being refused.
    if (!all_digits(text) || text.size() > 18) return nullptr;
    return std::stoll(text);
}

// Each inserts one row, or throws RowError (or what the database throws).
void import_house(db::Connection& conn, const Json& r) {
    conn.execute("INSERT INTO houses(building, unit, room_no, address, remark) VALUES(%s,%s,%s,%s,%s)",
                 {row_text(r, "building"), row_text(r, "unit"), row_text(r, "room_no"), row_text(r, "address"),
                  row_text(r, "remark")});
}

void import_household(db::Connection& conn, const Json& r) {
    const std::string no = row_text(r, "household_no");
    // Only households that are not deleted count as duplicates, and an empty number is not
    // checked, so several households may have none.
    if (!no.empty() &&
        conn.fetch_one("SELECT id FROM households WHERE household_no=%s AND deleted_at IS NULL LIMIT 1", {no}))
        throw RowError("户号重复：" + no);
    const std::string land_text = row_text(r, "land_area");
    // The column holds a number and is never empty: an empty cell stores 0.
    double land = 0;
    if (!land_text.empty()) {
        const auto v = read_decimal(land_text);
        if (!v) throw RowError("户主耕地面积无效：" + land_text);
        land = *v;
    }
    // Called after the checks that refuse a row, because it may insert a group: a row refused for
    // its number or land area leaves no new group behind.
    const auto group = ensure_group_id(conn, row_text(r, "group_name"));
    conn.execute("INSERT INTO households(house_id, household_no, head_name, remark, group_id, actual_address, "
                 "land_area, is_vacant, is_separated) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                 {digits_or_null(row_text(r, "house_id")), no, row_text(r, "head_name"), row_text(r, "remark"),
                  group ? Json(*group) : Json(nullptr), row_text(r, "actual_address"), land,
                  parse_yes_no(row_text(r, "is_vacant")), parse_yes_no(row_text(r, "is_separated"))});
}

// Moves the household into `group` when it has none or another one.
void set_group(db::Connection& conn, const Json& household_id, std::int64_t group) {
    // The IS NULL test is needed because in SQL a comparison of NULL with <> is not true, so a
    // household without a group would otherwise be passed over. One already in the group is left
    // unwritten.
    conn.execute("UPDATE households SET group_id=%s WHERE id=%s AND (group_id IS NULL OR group_id<>%s)",
                 {group, household_id, group});
}

void import_resident(db::Connection& conn, const Json& r) {
    const std::string name = row_text(r, "name");
    if (name.empty()) throw RowError("缺少姓名");
    const std::string id_card = row_text(r, "id_card");
    if (!id_card.empty() &&
        conn.fetch_one("SELECT id FROM residents WHERE id_card=%s AND deleted_at IS NULL LIMIT 1", {id_card}))
        throw RowError("身份证重复：" + id_card);
    // Both dates are read before a group or household can be created, so a row refused for a bad
    // date has written nothing.
    const Json birth = row_date(r, "birth_date", "出生日期");
    const Json death = row_date(r, "death_date", "去世日期");
    // A numeric household_id from the sheet takes precedence over household_no, which is looked up
    // only when the id gives null.
    Json household = digits_or_null(row_text(r, "household_id"));
    const auto group = ensure_group_id(conn, row_text(r, "group_name"));
    const std::string no = row_text(r, "household_no");
    if (household.is_null() && !no.empty()) {
        household = conn.fetch_value(
            "SELECT id FROM households WHERE household_no=%s AND deleted_at IS NULL ORDER BY id LIMIT 1", {no});
        // An unknown number creates the household with this resident as its head. Later rows with
        // the same number then find it, so the first resident listed becomes the head.
        if (household.is_null())
            household = conn.execute("INSERT INTO households(household_no, head_name, group_id, remark) VALUES(%s,%s,%s,'')",
                                     {no, name, group ? Json(*group) : Json(nullptr)})
                            .lastrowid;
        else if (group)
            set_group(conn, household, *group);
    } else if (!household.is_null() && group) {
        set_group(conn, household, *group);
    }
    conn.execute("INSERT INTO residents(household_id, name, id_card, phone, gender, relation, ethnicity, education, "
                 "identity_info, work_info, remark, birth_date, life_status, death_date, death_cause) "
                 "VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                 {household, name, id_card, row_text(r, "phone"), import_gender(row_text(r, "gender")),
                  row_text(r, "relation"), row_text(r, "ethnicity"), row_text(r, "education"),
                  row_text(r, "identity_info"), row_text(r, "work_info"), row_text(r, "remark"), birth,
                  import_life_status(row_text(r, "life_status")), death, row_text(r, "death_cause")});
}

std::string error_text(const std::exception& e) {
    // An HttpError carries its message in detail(), so that is what gets reported; other
    // exceptions give what().
    if (const auto* h = dynamic_cast<const HttpError*>(&e)) return value_text(h->detail());
    return e.what();
}

Reply template_route(const Services& s, Request& rq) {
    s.current_user(rq);
    const std::string kind = rq.path_text("kind");
    // This check must come before the lookup below, whose result is dereferenced without a null
    // test.
    if (!plain_kind(kind)) throw HttpError(400, "仅支持房屋/户籍户/居民模板");
    const ImportKind& k = *import_kind(kind);
    return s.xlsx_response(
        [&k](lxw_workbook* wb) {
            add_template_sheet(wb, "导入模板", k.template_columns);
            write_lines(add_sheet(wb, "填写说明"),
                        {"普通导入填写说明", "", "1. 请在「导入模板」工作表填数据。",
                         "2. 第 1 行中文表头、第 2 行英文字段名请勿改、勿删。", "3. 空挂户/人户分离填：是 或 否。",
                         "4. 在世状态填：在世 或 去世。", "5. 村民小组没有会自动新建；居民可按户号挂到户籍户。",
                         "6. 大批量覆盖式导入请用「对比导入」模板。"});
        },
        "template_" + kind + ".xlsx");
}

Reply import_route(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    const std::string_view upload = upload_bytes(rq);
    const std::string kind = rq.path_text("kind");
    if (!plain_kind(kind)) throw HttpError(400, "仅支持导入房屋/户籍户/居民");
    const xlsx::Workbook book = open_workbook(upload);
    // The template's own sheet name is preferred; a workbook with none of these names is read from
    // the sheet it opens on.
    const auto picked = sheet_named(book, {"导入模板", "对比导入", "Sheet1", "sheet1"});
    const xlsx::Sheet& sheet = sheet_at(book, picked.value_or(book.active_index()));
    if (sheet.rows.size() < 2) throw HttpError(400, "表格无数据");
    const HeaderMap map = plain_header_map(kind);
    const auto fields = header_fields(sheet, map);
    if (!any_field(fields)) throw HttpError(400, "表头无法识别，请先下载模板");

    std::int64_t created = 0, skipped = 0;
    Json errors = Json::array();
    const auto fail = [&](std::size_t index, const std::string& text) {
        ++skipped;
        // index counts from 0 over the sheet's rows, header included, so index 2 is reported as
        // "第3行". With 45 failed rows the answer has skipped 45 and the first 30 messages.
        if (errors.size() < kMaxErrors) errors.push_back("第" + std::to_string(index + 1) + "行" + text);
    };
    {
        // The inner scope ends the use of the connection, and with it the block, before the log
        // entry is written.
        auto block = s.db();
        auto& conn = block.conn();
        // Numbers are checked against everything stored, then written: under the same locks as
        // the register's forms, so that neither writes a number the other has just checked.
        if (kind == "residents") conn.lock_for_write(kResidentIdCardLock);
        // Residents need this lock as well as the ID-card lock, since a resident row may create a
        // household. The ID-card lock is taken first, the same order as in the replace import; two
        // requests taking them in opposite orders could wait for each other.
        if (kind != "houses") conn.lock_for_write(kHouseholdNoLock);
        for (std::size_t i = data_start(sheet, map); i < sheet.rows.size(); ++i) {
            if (blank_row(sheet.rows[i])) continue;
            const Json r = record_of(sheet.rows[i], fields);
            // Example and blank rows count neither as created nor as skipped.
            if (is_example_text(row_text(r, "name") + row_text(r, "head_name") + row_text(r, "remark"))) continue;
            try {
                if (kind == "houses") import_house(conn, r);
                else if (kind == "households") import_household(conn, r);
                else import_resident(conn, r);
                ++created;
            } catch (const RowError& e) {
                // RowError derives from std::exception, so its handler has to stand before the
                // general one; in the other order its message would get the failure prefix.
                fail(i, e.what());
            } catch (const std::exception& e) {
                fail(i, "失败：" + error_text(e));
            }
        }
    }
    s.write_log(user, "import", kind, nullptr, "created=" + std::to_string(created) + " skipped=" + std::to_string(skipped));
    return Json{{"created", created}, {"skipped", skipped}, {"errors", std::move(errors)}};
}

}  // namespace

void register_import_template(App& app, const Services& s) {
    // The handler holds a reference to the services, which must therefore outlive the registered
    // route.
    app.get("/api/import/template/{kind}", [&s](Request& rq) { return template_route(s, rq); });
}

void register_plain_import(App& app, const Services& s) {
    app.post("/api/import/{kind}", [&s](Request& rq) { return import_route(s, rq); });
}

}  // namespace vamor::api
