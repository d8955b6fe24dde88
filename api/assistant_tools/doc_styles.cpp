/*
 * Keeps one JSON style object per template key in app_settings. A request body passes through
 * read_style_in into save_style, which stores a complete object, while load_style reads it back
 * over the defaults, so a template that was never styled still gets all four values. The PUT route
 * here and the template and document handlers share these functions.
 */
#include "api/assistant_tools/doc_styles.hpp"

#include <algorithm>

#include "api/app_settings.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kStyleKeys[] = {"font_size", "line_height", "margin_mm", "title_size"};

std::string setting_key(std::string_view key) { return "doc_tpl_style_" + std::string(key); }

}  // namespace

StyleIn read_style_in(web::Fields& f) {
    StyleIn in;
    in.font_size = f.opt_integer("font_size");
    in.line_height = f.opt_number("line_height");
    in.margin_mm = f.opt_integer("margin_mm");
    in.title_size = f.opt_integer("title_size");
    return in;
}

Json default_style() { return Json{{"font_size", 16}, {"line_height", 1.9}, {"margin_mm", 18}, {"title_size", 26}}; }

Json save_style(db::Connection& conn, std::string_view key, const StyleIn& in) {
    // Builds on the defaults, not on the style already stored, so a value left out goes back to
    // its default: sending only font_size 50 stores 36 with 1.9, 18 and 26.
    Json style = default_style();
    if (in.font_size) style["font_size"] = std::clamp<std::int64_t>(*in.font_size, 10, 36);
    if (in.line_height) style["line_height"] = std::clamp(*in.line_height, 1.2, 3.0);
    if (in.margin_mm) style["margin_mm"] = std::clamp<std::int64_t>(*in.margin_mm, 10, 40);
    if (in.title_size) style["title_size"] = std::clamp<std::int64_t>(*in.title_size, 14, 40);
    setting_set(conn, setting_key(key), style.dump());
    return style;
}

Json load_style(db::Connection& conn, std::string_view key) {
    Json style = default_style();
    // Parsing with exceptions off turns missing or broken text into a value that is not an object,
    // which leaves the defaults in place.
    const Json stored = Json::parse(setting_get(conn, setting_key(key)), nullptr, false);
    if (stored.is_object())
        for (const char* k : kStyleKeys)
            if (stored.contains(k)) style[k] = stored[k];
    return style;
}

void register_doc_style_route(App& app, const Services& s) {
    app.put("/api/portal/docs/templates/style/{key}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::string key = trim(rq.path_text("key"));
        Fields f(rq.body());
        const StyleIn in = read_style_in(f);
        f.done();
        if (key.empty()) throw HttpError(400, "缺少模板代号");
        Json style;
        {
            auto block = s.db();
            style = save_style(block.conn(), key, in);
        }
        s.write_log(user, "update", "doc_tpl_style", 0, key);
        return Json{{"ok", true}, {"key", key}, {"style", style}};
    });
}

}  // namespace vamor::api
