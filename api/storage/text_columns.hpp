// What text each column can hold, and the check every write statement passes before it runs, on
// both backends alike: a text longer than its column, or one holding a NUL character, is refused
// with TextRefused (MySQL would refuse or cut it, SQLite would store it whole).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::db {

// varchar(n) and char(n) hold n characters; tinytext, text and mediumtext a number of bytes.
struct TextLimit {
    std::size_t max_chars = 0;  // 0: no limit of this kind
    std::size_t max_bytes = 0;
};

// The column type as MySQL writes it ("varchar(64)", "TEXT", "int unsigned") as a limit; nullopt
// for types that hold no text or hold any length.
std::optional<TextLimit> text_limit_of_type(std::string_view type);

struct TextRefused : DataError {
    enum class Why { too_long, nul };
    TextRefused(std::string table, std::string column, Why why, TextLimit limit);
    std::string table;
    std::string column;
    Why why;
    TextLimit limit;
};

// The limit of `table`.`column`: as the base schema file declares it, else as the database does
// (tables and columns the service adds itself). Remembered per table; nullopt for no limit.
std::optional<TextLimit> column_text_limit(Connection& conn, std::string_view table, std::string_view column);

// Throws TextRefused for the first text value of `record` (column → value) that `table` cannot
// hold. For writes that span several statements: check all before the first (MySQL commits each).
void check_record_texts(Connection& conn, std::string_view table, const Json& record);

// The same for the text values an INSERT, REPLACE or UPDATE (MySQL dialect, %s placeholders)
// binds to a column directly (`col=%s`, or a `%s` of VALUES). Other statements pass unchecked,
// and so do values inside expressions. Both backends call it before running a statement.
void check_statement_texts(Connection& conn, std::string_view sql, const Params& params);

}  // namespace vamor::db
