/*
 * Stores and serves the village's documents and wires in the template, import and seal routes.
 * Documents arrive in two ways: create and update take a ready text through parse_doc_in, while
 * issue lets certificate_from fill a template with entered values. Both end as a DocIn in
 * save_doc, which normalises, checks, numbers and writes the row. On reading one document,
 * document_record adds village name, seal, resident and style as they are at that moment, so a
 * reprint follows later changes. Handlers that write close their database block before logging.
 */
#include "api/assistant_tools/documents.hpp"

#include "api/app_settings.hpp"
#include "api/assistant_tools/doc_numbering.hpp"
#include "api/assistant_tools/doc_seal.hpp"
#include "api/assistant_tools/doc_styles.hpp"
#include "api/assistant_tools/doc_template_import.hpp"
#include "api/assistant_tools/doc_templates.hpp"
#include "api/paging.hpp"
#include "api/schema/docs_schema.hpp"
#include "api/storage/transaction.hpp"
#include "common/clock.hpp"
#include "common/date_rule.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kMissing = "文书不存在";

// A document as the register stores it, before normalising.
struct DocIn {
    std::string kind = "cert", template_key = "blank", title, doc_no, party_name, id_card, body_text;
    Json fields = Json::object();
    std::string status = "draft";
    std::optional<std::string> doc_date;
    bool use_seal = true;
    std::optional<std::int64_t> resident_id;
};

// A wrong type is recorded on f and answered with an empty object, so parsing goes on and further
// field errors can be collected before done().
Json object_field(Fields& f, const char* key) {
    const Json& v = f.raw(key);
    if (!v.is_null() && !v.is_object()) f.add_error(key, "value is not a valid dict", "type_error.dict");
    return v.is_object() ? v : Json::object();
}

// Trimming and narrowing of the values is left to save_doc. A status left out means draft here,
// whereas certificate_from takes it as issued.
DocIn parse_doc_in(const Body& body) {
    Fields f(body);
    DocIn in;
    in.kind = f.text("kind", "cert");
    in.template_key = f.text("template_key", "blank");
    in.title = f.text("title", "");
    in.doc_no = f.text("doc_no", "");
    in.party_name = f.text("party_name", "");
    in.id_card = f.text("id_card", "");
    in.body_text = f.text("body_text", "");
    in.fields = object_field(f, "fields");
    in.status = f.text("status", "draft");
    in.doc_date = f.opt_text("doc_date");
    in.use_seal = f.boolean("use_seal", true);
    in.resident_id = f.opt_integer("resident_id");
    f.done();
    return in;
}

// Trims, then drops each CR that stands right before an LF, while a lone CR stays. Comparing bytes
// works in UTF-8, where neither value occurs inside a longer sequence.
std::string normalised_body(const std::string& text) {
    std::string out = trim(text), lf;
    lf.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) lf += out[i];
    return lf;
}

// "YYYY-MM-DD" as sent; any other form is today. A date of that form that names no day is refused.
std::string doc_date(const std::optional<std::string>& sent) {
    const std::string d = sent ? trim(*sent) : std::string();
    switch (read_date_text(d)) {
    case DateText::day: return d;
    case DateText::no_such_day: throw HttpError(400, *date_problem("文书日期", d));
    case DateText::other_form: break;
    }
    return today_local();
}

// Null, zero and negative ids all mean no link. A deleted resident is refused on updates too, so a
// document linked to one can be saved again only without that link or with another.
Json resident_link(db::Connection& conn, const std::optional<std::int64_t>& id) {
    if (!id || *id <= 0) return nullptr;
    if (!conn.fetch_one("SELECT id FROM residents WHERE id=%s AND deleted_at IS NULL", {*id}))
        throw HttpError(400, "关联居民不存在或已删除");
    return *id;
}

// Stores a document (a new row, or overwrites `id`) and gives its id. Checks in this order: resident
// link, title, body, then the row being overwritten. An issued document without a number takes the
// next one of its template's prefix, unless it already holds one.
std::int64_t save_doc(db::Connection& conn, DocIn in, const Json& user_id, std::optional<std::int64_t> id) {
    // Unknown words are narrowed instead of refused: any kind but "draft" is stored as "cert", and
    // any status but "issued" as "draft". Kind and status are separate columns that happen to
    // share the word "draft".
    const std::string kind = in.kind == "draft" ? "draft" : "cert";
    std::string template_key = trim(in.template_key);
    if (template_key.empty()) template_key = "blank";
    const std::string title = trim(in.title), party = trim(in.party_name);
    std::string doc_no = trim(in.doc_no);
    // An ID number ending in a lower-case x is stored with X, so the same number has one spelling.
    const std::string id_card = ascii_upper(trim(in.id_card));
    const std::string body = normalised_body(in.body_text);
    const std::string status = in.status == "issued" ? "issued" : "draft";
    const std::string date = doc_date(in.doc_date);
    // From here the resident check, the number and the write belong to one transaction, so a
    // number drawn for a document goes with its row.
    db::begin_transaction(conn);
    const Json resident = resident_link(conn, in.resident_id);
    // An empty object is stored as NULL; document_record gives it back as an empty object.
    const Json fields = in.fields.empty() ? Json(nullptr) : Json(in.fields.dump());
    if (title.empty()) throw HttpError(400, "请填写标题");
    if (body.empty()) throw HttpError(400, "请填写正文");
    std::optional<db::Row> stored;
    if (id) {
        // The lock clause is there to keep the row as read until the UPDATE, since the number
        // found here decides whether a new one is drawn.
        stored = conn.fetch_one(std::string("SELECT doc_no FROM village_docs WHERE id=%s") + db::locking_read(conn), {*id});
        if (!stored) throw HttpError(404, kMissing);
    }
    // A number that was sent is kept as it is, and a draft draws none, so numbers are used up only
    // by issued documents.
    if (status == "issued" && doc_no.empty()) {
        const Json& held = stored ? (*stored)["doc_no"] : Json(nullptr);
        if (held.is_string() && !trim(held.get<std::string>()).empty()) {
            doc_no = held.get<std::string>();  // saving an issued document again keeps its number
        } else {
            // When the key resolves to no template, as for "blank" or one deleted since, the
            // prefix falls back by kind: QS for "draft", WS for "cert".
            const auto tpl = resolve_template(conn, template_key);
            doc_no = next_doc_no(conn, tpl ? (*tpl)["prefix"].get<std::string>() : kind == "draft" ? "QS" : "WS");
        }
    }
    // Twelve values in the column order of both statements below. UPDATE appends the time and the
    // id, INSERT the user and two times, which makes fifteen placeholders. A new column has to go
    // into this list and both SQL texts at the same place.
    const db::Params values{kind,   template_key, title, doc_no, party, id_card, body, fields,
                            status, date,         in.use_seal ? 1 : 0, resident};
    if (id) {
        db::Params params = values;
        params.push_back(now_local());
        params.push_back(*id);
        conn.execute("UPDATE village_docs SET kind=%s, template_key=%s, title=%s, doc_no=%s, party_name=%s, id_card=%s, "
                     "body_text=%s, fields_json=%s, status=%s, doc_date=%s, use_seal=%s, resident_id=%s, updated_at=%s "
                     "WHERE id=%s",
                     params);
        return *id;
    }
    db::Params params = values;
    params.insert(params.end(), {user_id, now_local(), now_local()});
    return conn
        .execute("INSERT INTO village_docs(kind, template_key, title, doc_no, party_name, id_card, body_text, "
                 "fields_json, status, doc_date, use_seal, resident_id, created_by, created_at, updated_at) "
                 "VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                 params)
        .lastrowid;
}

// A certificate from a template: the entered values (by key, else by label), the filled body.
struct Certificate {
    DocIn doc;
    std::optional<std::int64_t> id;
};

Certificate certificate_from(db::Connection& conn, const Body& body) {
    Fields f(body);
    const std::string key = f.text("template_key");
    const Json entered = object_field(f, "fields");
    Certificate c;
    c.doc.doc_date = f.opt_text("doc_date");
    // Anything but "draft" counts as issued, the reverse of the narrowing in save_doc.
    c.doc.status = f.text("status", "issued") == "draft" ? "draft" : "issued";
    c.id = f.opt_integer("id");
    c.doc.doc_no = f.text("doc_no", "");
    c.doc.use_seal = f.boolean("use_seal", true);
    c.doc.resident_id = f.opt_integer("resident_id");
    f.done();

    const auto tpl = resolve_template(conn, key);
    if (!tpl) throw HttpError(400, "未知模板");
    Json values = Json::object();
    std::vector<std::string> missing;
    for (const auto& field : (*tpl)["fields"]) {
        const std::string fkey = value_text(field.value("key", Json(""))), label = value_text(field.value("label", Json("")));
        // A key that is present wins even with a blank value; the label is tried only when the key
        // is absent. Entries that name no field of the template are ignored.
        const Json* sent = entered.contains(fkey) ? &entered[fkey] : entered.contains(label) ? &entered[label] : nullptr;
        const std::string value = sent ? trim(value_text(*sent)) : std::string();
        if (value.empty() && field.value("required", false)) missing.push_back(label);
        // Stored under both names so that a mark may use either: {{姓名}} and {{name}} give the same
        // text.
        values[label] = value;
        values[fkey] = value;
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : "、") + m;
        throw HttpError(400, "请填写：" + list);
    }
    std::string text = (*tpl)["body"].get<std::string>();
    for (const auto& [name, value] : values.items()) {
        const std::string mark = "{{" + name + "}}", with = value.get<std::string>();
        // The search goes on behind the inserted text, so a value that contains its own mark does
        // not loop for ever. A blank optional value erases its mark, and marks that name no field
        // stay in the text.
        for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + with.size()))
            text.replace(pos, mark.size(), with);
    }
    // Labels differ between templates (姓名, 当事人, 当事人姓名), so the first non-empty one is taken; a
    // template with none of them leaves the column empty.
    const auto first_of = [&values](std::initializer_list<const char*> labels) {
        for (const char* l : labels)
            if (values.contains(l) && !values[l].get<std::string>().empty()) return values[l].get<std::string>();
        return std::string();
    };
    c.doc.kind = "cert";
    c.doc.template_key = key;
    // For "custom" the title is what the user entered as 证明标题, a required field and so not empty
    // by now.
    c.doc.title = trim(key) == "custom" ? first_of({"证明标题"}) : (*tpl)["title"].get<std::string>();
    c.doc.party_name = first_of({"姓名", "当事人", "当事人姓名"});
    c.doc.id_card = first_of({"身份证号", "当事人身份证号"});
    c.doc.body_text = text;
    c.doc.fields = std::move(values);
    return c;
}

Json resident_summary(db::Connection& conn, const Json& resident_id) {
    if (resident_id.is_null()) return nullptr;
    try {
        // Left joins keep a resident without household, house or group, with nulls in those
        // places. There is no filter on deleted_at, so a link made before a deletion still shows
        // its data.
        const auto row = conn.fetch_one(
            "SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation, r.ethnicity, r.education, "
            "r.household_id, h.head_name, h.household_no, h.actual_address, ho.address AS house_address, "
            "g.name AS group_name FROM residents r LEFT JOIN households h ON h.id=r.household_id "
            "LEFT JOIN houses ho ON ho.id=h.house_id LEFT JOIN village_groups g ON g.id=h.group_id WHERE r.id=%s",
            {resident_id});
        return row ? *row : Json(nullptr);
    } catch (const db::DbError&) {
        return nullptr;  // the summary never fails the document
    }
}

Json document_record(db::Connection& conn, db::Row row) {
    const Json fields = Json::parse(value_text(row["fields_json"]), nullptr, false);
    row["fields"] = fields.is_object() ? fields : Json::object();
    const std::string village = setting_get(conn, "village_name");
    row["village_name"] = trim(village).empty() ? std::string("村（社区）") : village;
    const bool use_seal = row["use_seal"].is_null() || json_int(row["use_seal"]) == 1;
    row["use_seal"] = use_seal;
    Json seal = seal_record(conn);
    // The document's own flag and the global switch must both be on; otherwise the whole record is
    // replaced so that the image is not sent.
    if (!use_seal || !seal["enabled"].get<bool>()) seal = Json{{"enabled", false}, {"has_seal", false}, {"data_url", ""}};
    row["seal"] = std::move(seal);
    // Must come before the summary, which takes null as no link.
    if (json_int(row["resident_id"]) == 0) row["resident_id"] = nullptr;
    row["resident"] = resident_summary(conn, row["resident_id"]);
    row["style"] = load_style(conn, value_text(row["template_key"]));
    return row;
}

void list(App& app, const Services& s) {
    app.get("/api/portal/docs", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        std::string where = " WHERE 1=1";
        db::Params params;
        if (const auto status = rq.query_text("status"); status == "draft" || status == "issued") {
            where += " AND status=%s";
            params.push_back(status);
        }
        if (const auto kind = rq.query_text("kind"); kind == "cert" || kind == "draft") {
            where += " AND kind=%s";
            params.push_back(kind);
        }
        if (const std::string q = trim(rq.query_text("q")); !q.empty()) {
            where += " AND (title LIKE %s OR party_name LIKE %s OR doc_no LIKE %s OR id_card LIKE %s)";
            params.insert(params.end(), 4, like_pattern(q));
        }
        auto block = s.db();
        auto rows = block->fetch_all("SELECT id, kind, template_key, title, doc_no, party_name, id_card, status, doc_date, "
                                     "updated_at, resident_id FROM village_docs" +
                                         where + " ORDER BY updated_at DESC, id DESC LIMIT 300",
                                     params);
        // Counted before rows is moved away. It is the number of rows returned, at most 300, and
        // not of all matches.
        const auto n = rows.size();
        return Json{{"items", std::move(rows)}, {"total", n}};
    });
}

void get_one(App& app, const Services& s) {
    app.get("/api/portal/docs/{did}", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::int64_t did = rq.path_int("did");
        // The block stays open until the record is built, as document_record runs more queries on
        // it.
        auto block = s.db();
        auto row = block->fetch_one("SELECT * FROM village_docs WHERE id=%s", {did});
        if (!row) throw HttpError(404, kMissing);
        return document_record(block.conn(), std::move(*row));
    });
}

void create(App& app, const Services& s) {
    app.post("/api/portal/docs", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const DocIn in = parse_doc_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            id = save_doc(block.conn(), in, user["id"], std::nullopt);
        }
        s.write_log(user, "create", "village_docs", id, in.title);
        return Json{{"ok", true}, {"id", id}};
    });
}

void update(App& app, const Services& s) {
    app.put("/api/portal/docs/{did}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t did = rq.path_int("did");
        const DocIn in = parse_doc_in(rq.body());
        {
            auto block = s.db();
            save_doc(block.conn(), in, user["id"], did);
        }
        s.write_log(user, "update", "village_docs", did, in.title);
        return Json{{"ok", true}, {"id", did}};
    });
}

void issue(App& app, const Services& s) {
    app.post("/api/portal/docs/issue", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        std::int64_t id = 0;
        std::string title;
        {
            auto block = s.db();
            const Certificate c = certificate_from(block.conn(), rq.body());
            title = trim(c.doc.title);
            // Id 0 means a new document; any other id must exist, or save_doc answers 404.
            id = save_doc(block.conn(), c.doc, user["id"], c.id && *c.id != 0 ? c.id : std::nullopt);
        }
        s.write_log(user, "issue", "village_docs", id, title);
        return Json{{"ok", true}, {"id", id}};
    });
}

void remove(App& app, const Services& s) {
    app.del("/api/portal/docs/{did}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t did = rq.path_int("did");
        {
            auto block = s.db();
            if (block->execute("DELETE FROM village_docs WHERE id=%s", {did}).rowcount <= 0) throw HttpError(404, kMissing);
        }
        s.write_log(user, "delete", "village_docs", did);
        return Json{{"ok", true}};
    });
}

}  // namespace

void register_documents(App& app, const Services& s) {
    s.add_schema_step("docs_tables", ensure_docs_tables);
    // Fixed paths such as /docs/templates are registered ahead of /docs/{did}, which has the same
    // shape; keep that order in case the router takes the first match.
    register_doc_templates(app, s);
    register_doc_template_import(app, s);
    register_doc_seal(app, s);
    list(app, s);
    create(app, s);
    issue(app, s);
    get_one(app, s);
    update(app, s);
    remove(app, s);
}

}  // namespace vamor::api
