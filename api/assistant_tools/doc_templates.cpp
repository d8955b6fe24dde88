/*
 * Serves the certificate templates: a built-in list compiled in and custom rows from the database,
 * both turned into records of nearly the same shape so that callers can treat them alike. Create
 * and update parse the body with parse_template_in, then write the row and the style setting in
 * one transaction. Both kinds share one key space, in which "c" plus digits means a row id.
 * resolve_template is the lookup that issuing and numbering of documents rely on, and it attaches
 * the style that builtin_record and custom_record leave out.
 */
#include "api/assistant_tools/doc_templates.hpp"

#include "api/assistant_tools/doc_styles.hpp"
#include "api/assistant_tools/doc_template_fields.hpp"
#include "api/storage/transaction.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Brace lists that stop after type get required = true; a field that may stay blank has to say
// false.
struct BuiltinField {
    const char* key;
    const char* label;
    const char* type;
    bool required = true;
};
// The marks in body must match a field's label or key exactly, as certificate_from fills them by
// those names.
struct Builtin {
    const char* key;
    const char* title;
    const char* prefix;
    std::vector<BuiltinField> fields;
    const char* body;
};

// Built once on the first call and handed out by reference. certificate_from picks the name, ID
// number and custom title out of the entered values by label, so renaming labels such as 姓名 or
// 证明标题 would leave those empty. A new key must not be "c" plus digits, or it would hide a custom
// row.
const std::vector<Builtin>& builtins() {
    static const std::vector<Builtin> list{
        {"reside", "居住证明", "JZ",
         {{"name", "姓名", "text"}, {"id_card", "身份证号", "text"}, {"address", "住址", "text"}, {"purpose", "用途", "text"}},
         "兹证明 {{姓名}}（身份证号：{{身份证号}}）居住在 {{住址}}。\n\n特此证明。\n\n用途：{{用途}}"},
        {"situation", "情况说明", "QK",
         {{"name", "姓名", "text"}, {"id_card", "身份证号", "text"}, {"content", "事由正文", "textarea"}},
         "关于 {{姓名}}（身份证号：{{身份证号}}）的情况说明：\n\n{{事由正文}}\n\n特此说明。"},
        {"unemployed", "无业 / 务工情况说明", "WY",
         {{"name", "姓名", "text"}, {"id_card", "身份证号", "text"}, {"content", "说明内容", "textarea"}},
         "兹证明 {{姓名}}（身份证号：{{身份证号}}）相关就业 / 务工情况如下：\n\n{{说明内容}}\n\n特此证明。"},
        {"kinship", "亲属关系证明", "QS",
         {{"name", "当事人", "text"},
          {"id_card", "当事人身份证号", "text"},
          {"rel_name", "关系人", "text"},
          {"relation", "关系", "text"},
          {"purpose", "用途", "text"}},
         "兹证明 {{当事人}}（身份证号：{{当事人身份证号}}）与 {{关系人}} 系 {{关系}} 关系。\n\n用途：{{用途}}\n\n特此证明。"},
        {"custom", "自定义证明", "ZM",
         {{"title", "证明标题", "text"},
          {"name", "当事人姓名", "text", false},
          {"id_card", "身份证号", "text", false},
          {"content", "正文", "textarea"}},
         "{{正文}}"},
    };
    return list;
}

Json builtin_record(const Builtin& b) {
    Json fields = Json::array();
    for (const auto& f : b.fields)
        fields.push_back({{"key", f.key}, {"label", f.label}, {"type", f.type}, {"required", f.required}});
    return Json{{"key", b.key},   {"title", b.title}, {"kind", "cert"},           {"prefix", b.prefix},
                {"builtin", true}, {"fields", fields}, {"body", b.body}};
}

// Fills gaps while reading: unreadable fields_json gives an empty list, an empty title on id 7
// becomes "自制模板7", and an empty prefix becomes "ZM".
Json custom_record(const db::Row& row) {
    const std::int64_t id = json_int(row["id"]);
    const std::string title = string_at(row, "title");
    const std::string prefix = string_at(row, "prefix");
    Json fields = Json::parse(string_at(row, "fields_json"), nullptr, false);
    return Json{{"key", "c" + std::to_string(id)},
                {"id", id},
                {"title", title.empty() ? "自制模板" + std::to_string(id) : title},
                {"kind", "cert"},
                {"prefix", prefix.empty() ? std::string("ZM") : u8_truncate(prefix, 16)},
                {"builtin", false},
                {"fields", fields.is_array() ? fields : Json::array()},
                {"body", string_at(row, "body_text")}};
}

struct TemplateIn {
    std::string title, prefix, body;
    Json fields;
    StyleIn style;
};

// Checks in this order: name, then at least one field.
TemplateIn parse_template_in(const Body& body) {
    Fields f(body);
    TemplateIn in;
    in.title = trim(f.text("title", ""));
    in.prefix = normalize_prefix(f.text("prefix", "ZM"));
    in.body = trim(f.text("body", ""));
    const Json& fields = f.raw("fields");
    if (!fields.is_null() && !fields.is_array()) f.add_error("fields", "value is not a valid list", "type_error.list");
    const std::string labels = f.text("field_labels", "");
    in.style = read_style_in(f);
    f.done();
    if (in.title.empty()) throw HttpError(400, "请填写模板名称");
    in.fields = normalize_fields(fields, labels);
    if (in.fields.empty()) throw HttpError(400, "请至少添加一个字段");
    // Has to follow normalize_fields, since the default body is written from the final labels.
    if (in.body.empty()) in.body = default_body(in.fields);
    return in;
}

void list(App& app, const Services& s) {
    app.get("/api/portal/docs/templates", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        Json items = Json::array();
        for (const auto& b : builtins()) items.push_back(builtin_record(b));
        for (const auto& row : block->fetch_all("SELECT * FROM village_doc_templates ORDER BY id DESC"))
            items.push_back(custom_record(row));
        // Runs after both kinds are in one array, so each style is looked up by the record's own
        // key, on the connection that is still open.
        for (auto& item : items) item["style"] = load_style(block.conn(), item["key"].get<std::string>());
        return Json{{"items", std::move(items)}};
    });
}

void create(App& app, const Services& s) {
    app.post("/api/portal/docs/templates", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const TemplateIn in = parse_template_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            // Row and style belong together, so the transaction opens before the insert. The
            // insert comes first because the setting key of the style contains the new id. Unlike
            // update, this stores a style even when none was sent, namely the defaults.
            db::begin_transaction(block.conn());
            id = insert_template(block.conn(), in.title, in.prefix, in.body, in.fields, user["id"]);
            save_style(block.conn(), "c" + std::to_string(id), in.style);
        }
        s.write_log(user, "create", "village_doc_templates", id, in.title);
        return Json{{"ok", true}, {"id", id}, {"key", "c" + std::to_string(id)}};
    });
}

// A body without style values keeps the template's stored style (the template dialog sends none).
void update(App& app, const Services& s) {
    app.put("/api/portal/docs/templates/{tid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t tid = rq.path_int("tid");
        const TemplateIn in = parse_template_in(rq.body());
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            // The result of the UPDATE is not looked at, so this read is what turns an unknown id
            // into a 404.
            if (!conn.fetch_one("SELECT id FROM village_doc_templates WHERE id=%s", {tid}))
                throw HttpError(404, "自制模板不存在");
            conn.execute("UPDATE village_doc_templates SET title=%s, prefix=%s, body_text=%s, fields_json=%s, "
                         "updated_at=%s WHERE id=%s",
                         {in.title, in.prefix, in.body, in.fields.dump(), now_local(), tid});
            // save_style starts from the defaults, so sending one value resets the other three.
            if (in.style.any()) save_style(conn, "c" + std::to_string(tid), in.style);
        }
        s.write_log(user, "update", "village_doc_templates", tid, in.title);
        return Json{{"ok", true}, {"id", tid}, {"key", "c" + std::to_string(tid)}};
    });
}

// The style setting of a deleted template stays: documents issued from it still print with it.
void remove(App& app, const Services& s) {
    app.del("/api/portal/docs/templates/{tid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t tid = rq.path_int("tid");
        {
            auto block = s.db();
            // Built-in templates have no row and cannot be reached here; an unknown id shows as no
            // row affected.
            if (block->execute("DELETE FROM village_doc_templates WHERE id=%s", {tid}).rowcount <= 0)
                throw HttpError(404, "自制模板不存在（内置模板不可删）");
        }
        s.write_log(user, "delete", "village_doc_templates", tid);
        return Json{{"ok", true}};
    });
}

}  // namespace

std::optional<Json> resolve_template(db::Connection& conn, std::string_view key) {
    const std::string k = trim(key);
    std::optional<Json> found;
    for (const auto& b : builtins())
        if (k == b.key) found = builtin_record(b);
    // At most 19 characters leaves 18 digits after the "c", which fit in 64 bits, so std::stoll
    // cannot overflow. A lone "c" fails the first length test.
    if (!found && k.size() > 1 && k[0] == 'c' && all_digits(std::string_view(k).substr(1)) && k.size() <= 19) {
        if (const auto row = conn.fetch_one("SELECT * FROM village_doc_templates WHERE id=%s", {std::stoll(k.substr(1))}))
            found = custom_record(*row);
    }
    // Uses the key of the record, not the one asked for: "c007" finds row 7 and so gets the style
    // of "c7".
    if (found) (*found)["style"] = load_style(conn, (*found)["key"].get<std::string>());
    return found;
}

// A single INSERT that opens no transaction of its own; a caller with more to write, such as
// create, must open one first.
std::int64_t insert_template(db::Connection& conn, const std::string& title, const std::string& prefix,
                             const std::string& body, const Json& fields, const Json& user_id) {
    return conn
        .execute("INSERT INTO village_doc_templates(title, prefix, body_text, fields_json, created_by, created_at, "
                 "updated_at) VALUES(%s,%s,%s,%s,%s,%s,%s)",
                 {title, prefix, body, fields.dump(), user_id, now_local(), now_local()})
        .lastrowid;
}

void register_doc_templates(App& app, const Services& s) {
    list(app, s);
    create(app, s);
    register_doc_style_route(app, s);
    update(app, s);
    remove(app, s);
}

}  // namespace vamor::api
