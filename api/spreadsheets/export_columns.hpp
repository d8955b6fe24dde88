// The columns of the xlsx exports (EXPORT_COLS): for each exportable list kind, its fields in
// order with their Chinese headers. They also name the headers the plain import recognises.
#pragma once

#include <string_view>
#include <vector>

namespace vamor::api {

struct SheetColumn {
    const char* field;
    const char* header;
};

struct ExportKind {
    const char* kind;
    std::vector<SheetColumn> columns;
};

// houses, households, residents, veterans, party_members, dibao_households, tekun_households,
// disabled_persons.
extern const std::vector<ExportKind> EXPORT_COLS;

// The entry of `kind`, or null when the kind cannot be exported.
const ExportKind* export_kind(std::string_view kind);

}  // namespace vamor::api
