// The print style of the documents of a template (body font size, line height, page margin, title
// size), stored in app_settings under doc_tpl_style_<template key>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app.hpp"

namespace vamor::api {

// The style values a request body sent (each absent unless sent).
struct StyleIn {
    std::optional<std::int64_t> font_size, margin_mm, title_size;
    std::optional<double> line_height;
    bool any() const { return font_size || margin_mm || title_size || line_height; }
};
// Reads the four style values of a template body (field errors recorded on `f`).
StyleIn read_style_in(web::Fields& f);

// The defaults {font_size 16, line_height 1.9, margin_mm 18, title_size 26}.
Json default_style();

// Stores for `key` the defaults with each sent value put in its range (10–36, 1.2–3.0, 10–40,
// 14–40) and gives the stored style. Throws when it cannot be stored.
Json save_style(db::Connection& conn, std::string_view key, const StyleIn& in);

// The stored style of `key`: the defaults overlaid with the four keys of the stored object.
Json load_style(db::Connection& conn, std::string_view key);

// PUT /api/portal/docs/templates/style/{key}.
void register_doc_style_route(App& app, const Services& s);

}  // namespace vamor::api
