/*
 * Answers two paged searches over the attachments table: the documents of residents and
 * households, and the images of four entity types. Each handler fills a Search from the request,
 * find_either runs it as a count and a page query, and item_of shapes the rows for the answer.
 * Count and page share one FROM and one WHERE, so the total belongs to the same filter as the
 * rows. A table that lacks the remark column is served by a second attempt that leaves the column
 * out.
 */
#include "api/households_residents/certificate_archive.hpp"

#include <functional>
#include <string>
#include <vector>

#include "api/households_residents/attachment_files.hpp"
#include "api/households_residents/special_list_query.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// These lists are only offered to the page as choices. The category filter does not check against
// them, so another text is simply compared with the stored category.
const Json kCertCats = {"身份证", "户口本", "残疾证", "低保证", "特困证", "一卡通", "其他证件", "其他"};
const Json kImageCats = {"全部类别", "身份证", "户口本", "人像照", "现场拍照", "残疾证",
                         "低保证",   "特困证", "一卡通", "其他证件", "其他"};

// The person of a resident's or household's attachment comes with it, deleted rows included;
// attachments of visits and houses have none.
constexpr const char* kFrom =
    " FROM attachments a"
    " LEFT JOIN residents r ON a.entity_type='resident' AND r.id=a.entity_id"
    " LEFT JOIN households h ON a.entity_type='household' AND h.id=a.entity_id";

// The filters of one request. entity_types is pasted into the SQL text, so it must come from a
// literal in this code and be set by the route before the search runs; category and resident_id
// are bound as parameters.
struct Search {
    const char* entity_types = "";  // an SQL list of fixed names
    bool images_only = false;
    std::string category;           // empty: every category
    std::int64_t resident_id = 0;   // 0: every resident
    std::string q;                  // trimmed; empty: no search
    bool plain = true;              // the caller sees ID-card numbers plain
    Paging page;
};

// `with_remark` is false for an attachments table that lacks the column (an older database).
SqlWhere conditions(const Search& f, bool with_remark) {
    SqlWhere where;
    where.add(std::string("a.entity_type IN (") + f.entity_types + ")");
    if (f.images_only) {
        db::Params values;
        const std::string image = image_attachment_sql("a.mime_type", "a.file_name", values);
        where.add(image, values);
    }
    if (!f.category.empty()) where.add("a.category=%s", {f.category});
    // Finds the resident's own files and those of the household the resident belongs to. The id is
    // bound twice, once for each branch. Without a household the subquery yields null, which
    // equals no entity_id, so only the resident's own files remain.
    if (f.resident_id != 0)
        where.add("((a.entity_type='resident' AND a.entity_id=%s) OR (a.entity_type='household' AND "
                  "a.entity_id=(SELECT household_id FROM residents WHERE id=%s)))",
                  {f.resident_id, f.resident_id});
    if (!f.q.empty()) {
        // Placeholders are filled by position, so each OR term must append its values in the same
        // order as its text. A term inserted in the middle needs its push at the same spot.
        const std::string like = like_pattern(f.q);
        db::Params values{like, like};
        std::string any = "a.file_name LIKE %s OR a.category LIKE %s";
        if (with_remark) {
            any += " OR a.remark LIKE %s";
            values.push_back(like);
        }
        any += " OR r.name LIKE %s";
        values.push_back(like);
        // A masked number is found only whole: searching must not spell it out digit by digit.
        any += " OR " + number_match("r.id_card", NumberKind::id_card, f.q, f.plain, values);
        any += " OR h.head_name LIKE %s";
        values.push_back(like);
        where.add("(" + any + ")", values);
    }
    return where;
}

// total counts all matches of the filter, while rows holds just the requested page.
struct Found {
    std::int64_t total = 0;
    std::vector<db::Row> rows;  // newest first
};

Found find(db::Connection& conn, const Search& f, bool with_remark) {
    const SqlWhere where = conditions(f, with_remark);
    Found out;
    out.total = json_int(conn.fetch_value(std::string("SELECT COUNT(*)") + kFrom + where.clause(), where.params));
    // The page query works on a copy extended by size and offset, in the order of LIMIT and
    // OFFSET. The count above has no such placeholders and must run with the bare filter values.
    db::Params params = where.params;
    params.push_back(f.page.size);
    params.push_back(f.page.offset());
    out.rows = conn.fetch_all(std::string("SELECT a.id, a.entity_type, a.entity_id, a.category, a.file_name, "
                                          "a.mime_type, a.file_size, a.created_at") +
                                  (with_remark ? ", a.remark" : "") +
                                  ", r.name AS resident_name, r.id_card AS resident_id_card, h.head_name" + kFrom +
                                  where.clause() + " ORDER BY a.id DESC LIMIT %s OFFSET %s",
                              params);
    return out;
}

// Both forms refused: `failure` makes the answer's message from the two engine messages.
using Failure = std::function<std::string(const std::string& full, const std::string& plain)>;

// Tries the query with the remark first and repeats it without on any DbError, not just a missing
// column. Rows of the second attempt carry no remark, and the search does not look at it. Only
// when both attempts fail does the caller get a 400, worded by `failure` from both messages.
Found find_either(const Services& s, const Search& f, const Failure& failure) {
    auto block = s.db();
    try {
        return find(block.conn(), f, true);
    } catch (const db::DbError& full) {
        try {
            return find(block.conn(), f, false);
        } catch (const db::DbError& plain) {
            throw HttpError(400, failure(full.what(), plain.what()));
        }
    }
}

// A household's file shows the head's name as its person but no ID-card number, since only a
// resident's number is passed to the mask. Files of visits and houses have neither.
Json item_of(const Services& s, const db::Row& row, bool plain) {
    const std::string type = string_at(row, "entity_type");
    const bool resident = type == "resident";
    std::string person;
    if (resident) person = string_at(row, "resident_name");
    else if (type == "household") person = string_at(row, "head_name");
    return Json{{"id", row["id"]},
                {"entity_type", row["entity_type"]},
                {"entity_id", row["entity_id"]},
                {"category", row["category"]},
                {"file_name", row["file_name"]},
                {"mime_type", row["mime_type"]},
                {"file_size", row["file_size"]},
                {"created_at", row["created_at"]},
                {"remark", string_at(row, "remark")},
                {"person_name", person},
                {"id_card", s.mask_id_card(resident ? string_at(row, "resident_id_card") : "", plain)}};
}

// Reads what both routes have in common; entity_types, images_only and resident_id stay at their
// defaults for the route to set. The choice "全部类别" becomes an empty category, which conditions
// takes as no filter.
Search read_search(const Services& s, const Request& rq, const Json& user, std::int64_t page_size,
                   std::int64_t max_page_size) {
    Search f;
    f.q = trim(rq.query_text("q"));
    f.category = trim(rq.query_text("category"));
    if (f.category == "全部类别") f.category.clear();
    // This one flag decides both how conditions matches an ID-card number and how item_of shows
    // it, so the two cannot disagree.
    f.plain = s.can_see_plain(user, true);
    f.page = read_paging(rq, page_size, max_page_size);
    return f;
}

void list_cert_archive(App& app, const Services& s) {
    app.get("/api/cert-archive", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        Search f = read_search(s, rq, user, 50, 200);
        f.entity_types = "'resident','household'";
        f.resident_id = rq.query_int("resident_id", 0);
        // Only the second message is shown, as the first may speak merely of the absent remark
        // column.
        const Found found = find_either(s, f, [](const std::string&, const std::string& plain) {
            return "附件表不可用：" + plain;
        });
        Json items = Json::array();
        for (const auto& row : found.rows) items.push_back(item_of(s, row, f.plain));
        return Json{{"total", found.total}, {"items", std::move(items)}, {"categories", kCertCats}};
    });
}

void search_images(App& app, const Services& s) {
    app.get("/api/images/search", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        Search f = read_search(s, rq, user, 40, 100);
        // Here "全部" also means every category, besides the "全部类别" that read_search has already
        // cleared.
        if (f.category == "全部") f.category.clear();
        f.entity_types = "'resident','household','visit','house'";
        f.images_only = true;
        const Found found = find_either(s, f, [](const std::string& full, const std::string& plain) {
            return "图片搜索不可用：" + full + "; " + plain;
        });
        Json items = Json::array();
        for (const auto& row : found.rows) {
            Json item = item_of(s, row, f.plain);
            // dump() writes an integer id as its bare digits, so id 17 gives
            // "/api/attachments/17/preview".
            const std::string base = "/api/attachments/" + row["id"].dump();
            item["preview_path"] = base + "/preview";
            item["download_path"] = base + "/download";
            items.push_back(std::move(item));
        }
        return Json{{"total", found.total}, {"items", std::move(items)}, {"categories", kImageCats}};
    });
}

}  // namespace

// The handlers keep a reference to `s`, so it must outlive the routes registered on the app.
void register_certificate_archive(App& app, const Services& s) {
    list_cert_archive(app, s);
    search_images(app, s);
}

}  // namespace vamor::api
