/*
 * Creates a custom template from an uploaded workbook in one request. The sheet comes through a
 * reader component looked up in the shared services, its first row is turned into fields, and
 * title, prefix and body each have a fallback. The upload is checked in full before the insert,
 * which goes through the same insert_template as a template entered by hand. No style is stored
 * here.
 */
#include "api/assistant_tools/doc_template_import.hpp"

#include <filesystem>

#include "api/assistant_tools/doc_template_fields.hpp"
#include "api/assistant_tools/doc_templates.hpp"
#include "api/workbook_texts.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string form_text(const Request& rq, const char* name, std::string fallback) {
    const auto part = rq.form_part(name);
    return part ? std::string(part->content) : fallback;
}

// A missing reader is a server fault (500), while a std::runtime_error from reading the bytes is
// put down to the upload (400); other exceptions pass through.
Rows active_sheet(const Services& s, std::string_view bytes) {
    const auto read = s.shared().find<ActiveSheetTexts>(kActiveSheetTexts);
    if (!read) throw HttpError(500, "服务未安装 Excel 读取组件");
    try {
        return (*read)(bytes);
    } catch (const std::runtime_error&) {
        throw HttpError(400, "无法读取 Excel，请上传 .xlsx");
    }
}

// The non-empty trimmed cells of a row from `first` on, in order.
std::vector<std::string> filled(const std::vector<std::string>& row, std::size_t first) {
    std::vector<std::string> out;
    for (std::size_t i = first; i < row.size(); ++i)
        if (const std::string cell = trim(row[i]); !cell.empty()) out.push_back(cell);
    return out;
}

// Without one of these words in its first cell the second row is taken as ordinary sheet data and
// ignored.
bool is_body_row(const Rows& rows) {
    if (rows.size() < 2 || rows[1].empty()) return false;
    const std::string head = trim(rows[1][0]);
    return head == "正文" || head == "正文模板" || head == "模板正文" || head == "body";
}

void from_excel(App& app, const Services& s) {
    app.post("/api/portal/docs/templates/from-excel", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const auto file = rq.form_part("file");
        if (!file) web::throw_field_error(Json{"body", "file"}, "field required", "value_error.missing");
        if (file->content.empty()) throw HttpError(400, "空文件");
        const Rows rows = active_sheet(s, file->content);
        if (rows.empty()) throw HttpError(400, "表格无内容");
        const std::vector<std::string> labels = filled(rows[0], 0);
        if (labels.empty()) throw HttpError(400, "第一行请填写字段名（如：姓名、身份证号、住址）");
        const Json fields = fields_from_labels(labels);
        std::string body;
        // The cells after the marker become lines: a row of 正文, 甲, 乙 gives 甲 and 乙 on two lines.
        if (is_body_row(rows))
            for (const auto& line : filled(rows[1], 1)) body += (body.empty() ? "" : "\n") + line;
        if (body.empty()) body = default_body(fields);

        std::string title = trim(form_text(rq, "title", ""));
        // The file name without its last extension: "居住证明.xlsx" gives "居住证明".
        if (title.empty()) title = trim(std::filesystem::path(std::string(file->filename)).stem().string());
        if (title.empty()) title = "自制模板";
        // The fallback serves an absent part; a part sent empty also ends as "ZM", through
        // normalize_prefix.
        const std::string prefix = normalize_prefix(form_text(rq, "prefix", "ZM"));
        std::int64_t id = 0;
        {
            auto block = s.db();
            id = insert_template(block.conn(), title, prefix, body, fields, user["id"]);
        }
        s.write_log(user, "import", "village_doc_templates", id, title);
        return Json{{"ok", true}, {"id", id}, {"key", "c" + std::to_string(id)}, {"title", title}, {"fields", fields},
                    {"body", body}};
    });
}

}  // namespace

void register_doc_template_import(App& app, const Services& s) { from_excel(app, s); }

}  // namespace vamor::api
