// The ten kinds of the compare-and-replace import (IMPORT_KINDS): the table each fills, the fields
// that key a row, the columns written, the template's columns, the fields compared, and the header
// aliases every kind accepts. The plain import's templates use the same columns.
#pragma once

#include <string_view>
#include <vector>

#include "api/spreadsheets/export_columns.hpp"

namespace vamor::api {

struct ImportKind {
    const char* kind;
    const char* label;
    const char* table;
    std::vector<const char*> key_fields;
    std::vector<const char*> insert_columns;  // in insert order
    std::vector<SheetColumn> template_columns;
    std::vector<const char*> compare_fields;
    // The template's example row (households and residents only), one text per template column.
    std::vector<const char*> example;
};

// houses, households, residents, veterans, party_members, disabled_persons, dibao_households,
// tekun_households, farm_subsidies, head_onecards.
extern const std::vector<ImportKind> IMPORT_KINDS;

// The entry of `kind`, or null.
const ImportKind* import_kind(std::string_view kind);

// Header texts every kind reads as a field, after its own headings and field names.
extern const std::vector<SheetColumn> HEADER_ALIASES;

}  // namespace vamor::api
