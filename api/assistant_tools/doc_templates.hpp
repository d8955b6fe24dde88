// Certificate templates: the five built-in ones and the custom ones of village_doc_templates
// (key c<id>), each answered with its print style.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app.hpp"

namespace vamor::api {

// The template record of `key` (trimmed): a built-in key, or "c<digits>" naming a custom row; with
// its style. nullopt for anything else.
std::optional<Json> resolve_template(db::Connection& conn, std::string_view key);

// Inserts a custom template row and gives its id.
std::int64_t insert_template(db::Connection& conn, const std::string& title, const std::string& prefix,
                             const std::string& body, const Json& fields, const Json& user_id);

// GET|POST /api/portal/docs/templates, PUT|DELETE /api/portal/docs/templates/{tid},
// PUT /api/portal/docs/templates/style/{key}.
void register_doc_templates(App& app, const Services& s);

}  // namespace vamor::api
