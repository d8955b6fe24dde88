// The compare-import of a kind (list page's 对比导入, and the party and one-card pages): a template
// to fill, or a filled workbook compared with the database and, once the clerk confirms the
// summary (a warning, its counts never parted from their words by the box's wrapping), put in
// place of the kind's data; the page showing the kind is reloaded afterwards.
#pragma once

#include <string>

#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// The label of a compare-import kind ("居民" for residents); other kinds by their own name.
std::string import_kind_label(const std::string& kind);
// The confirmation text of a compare answer for `kind`, ending in "是否立即清空原数据并导入？".
std::string compare_summary(const std::string& kind, const Json& answer);
// "已删除 n 条，写入 m 条", then at most 15 of the answer's row errors.
std::string replace_result_text(const Json& answer);

// The whole sequence on the Tk thread (service calls and file writes on workers): viewers are
// refused; the clerk chooses template, compare or cancel.
void compare_import_kind(MainPage& page, const std::string& kind);
// The client has no other import.
inline void import_kind(MainPage& page, const std::string& kind) { compare_import_kind(page, kind); }
// Reloads the page that shows `kind`; nothing for a kind without one.
void reload_after_import(MainPage& page, const std::string& kind);

}  // namespace vamor::client
