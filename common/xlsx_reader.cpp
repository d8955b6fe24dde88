// The workbook is a ZIP archive of XML parts: the root relationships name the workbook part, whose
// relationships name the sheets, the shared strings and the styles. Names and attributes are
// compared without their namespace prefix, since some writers spell every element "x:row".
//
// An upload may be hostile. The archive's declared sizes are summed before anything is unpacked,
// a part that unpacks to more than it declares is refused, parts are walked element by element
// rather than parsed whole (xml_scan.hpp), and the cells read are counted against the same bound
// as the unpacked parts.
#include "common/xlsx_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>

#include <pugixml.hpp>

#include "common/xml_scan.hpp"
#include "common/text.hpp"

namespace vamor::xlsx {
namespace {

using Why = ReadError::Why;

constexpr std::size_t kMaxRows = 1048576;  // the largest sheet a spreadsheet program makes
constexpr std::size_t kMaxCols = 16384;

[[noreturn]] void unreadable(const std::string& what) { throw ReadError(Why::unreadable, what); }

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// ---- XML helpers ----

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
    for (auto c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
    return {};
}

template <class F>
void each_child(pugi::xml_node parent, std::string_view name, F&& f) {
    for (auto c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) f(c);
}

// The attribute `name` without a prefix, else the first with that local name (r:id).
const char* attr(pugi::xml_node node, std::string_view name) {
    for (auto a = node.first_attribute(); a; a = a.next_attribute())
        if (a.name() == name) return a.value();
    for (auto a = node.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == name) return a.value();
    return nullptr;
}

// Text of an element: its character data (one block, or several around comments).
std::string node_text(pugi::xml_node node) {
    std::string out;
    for (auto c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Characters XML cannot carry are written as "_xHHHH_" (a carriage return as "_x000D_", an
// underscore that would read as such an escape as "_x005F_").
std::string unescape_ooxml(std::string text) {
    if (text.find("_x") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned cp = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int d = hex_digit(text[i + k]);
                if (d < 0) ok = false;
                cp = cp * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
            }
            if (ok && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                append_utf8(out, cp);
                i += 7;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// A string item (<si> or <is>): its plain text, or its runs joined; phonetic runs are not part of it.
std::string string_item(pugi::xml_node si) {
    std::string out;
    for (auto c = si.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const auto name = local_name(c.name());
        if (name == "t") out += node_text(c);
        else if (name == "r") out += node_text(child(c, "t"));
    }
    return unescape_ooxml(std::move(out));
}

// ---- number formats ----

enum class FormatKind : std::uint8_t { plain, date, time };

FormatKind builtin_format(long id) {
    if ((id >= 14 && id <= 17) || id == 22) return FormatKind::date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return FormatKind::time;
    // The Chinese built-ins: 年/月/日 dates and 时/分/秒 times.
    if ((id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) || id == 57 || id == 58) return FormatKind::date;
    if ((id >= 32 && id <= 35) || id == 55 || id == 56) return FormatKind::time;
    return FormatKind::plain;
}

// A custom format code: quoted text, escaped characters, bracketed parts (colours, locales,
// conditions) and the AM/PM markers say nothing; what is left names dates by y, d or m and times
// by h or s. Elapsed-time brackets ([h], [mm], [ss]) are times.
FormatKind custom_format(std::string_view code) {
    std::string kept;
    bool elapsed = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or a padding width)
        } else if (c == '[') {
            const auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const auto inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty() && std::all_of(inner.begin(), inner.end(), [](char x) {
                    return x == 'h' || x == 'H' || x == 'm' || x == 'M' || x == 's' || x == 'S';
                }))
                elapsed = true;
            i = end;
        } else {
            kept += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    for (const char* marker : {"am/pm", "a/p"})
        for (auto pos = kept.find(marker); pos != std::string::npos; pos = kept.find(marker)) kept.erase(pos, std::strlen(marker));
    const auto has = [&kept](char c) { return kept.find(c) != std::string::npos; };
    if (has('y') || has('d')) return FormatKind::date;
    if (elapsed || has('h') || has('s')) return FormatKind::time;
    if (has('m')) return FormatKind::date;
    return FormatKind::plain;
}

// ---- serial dates ----

// "YYYY-MM-DD" and "HH:MM:SS" of a serial day number (nullopt outside the years 1 to 9999).
std::optional<std::pair<std::string, std::string>> serial_date_time(double serial, bool date1904) {
    using namespace std::chrono;
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return std::nullopt;
    const auto seconds = static_cast<long long>(std::llround(serial * 86400.0));
    long long days = seconds / 86400;
    const long long secs = seconds % 86400;
    sys_days base = date1904 ? sys_days{1904y / January / 1} : sys_days{1899y / December / 30};
    // The 1900 system counts a 29 February 1900 that never was: serials before it are one day later.
    if (!date1904 && days < 60) base = sys_days{1899y / December / 31};
    if (!date1904 && days == 60) days = 59;
    const year_month_day ymd{base + std::chrono::days{days}};
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
    return std::make_pair(std::string(date), std::string(time));
}

// ---- paths of parts ----

std::string folder_of(const std::string& part) {
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_of(const std::string& part) {
    const auto slash = part.rfind('/');
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder_of(part) + "_rels/" + name + ".rels";
}

// A relationship target, relative to the folder of its source part or absolute ("/xl/…").
std::string resolve_target(const std::string& base_folder, std::string_view target) {
    std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                   : base_folder + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string seg = joined.substr(start, end - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

}  // namespace

// ---- cells ----

const Cell* Row::at(std::size_t col) const {
    const auto it = std::lower_bound(cells.begin(), cells.end(), col,
                                     [](const Cell& c, std::size_t x) { return c.col < x; });
    return it != cells.end() && it->col == col ? &*it : nullptr;
}

namespace {

// A number literal as the import reads it: whole numbers keep their digits, the rest read as a
// floating value.
std::string number_text(const Cell& cell) {
    std::string_view lit = cell.value;
    bool whole = !lit.empty();
    std::size_t start = lit.front() == '-' || lit.front() == '+' ? 1 : 0;
    if (start == lit.size()) whole = false;
    for (std::size_t i = start; i < lit.size() && whole; ++i) whole = lit[i] >= '0' && lit[i] <= '9';
    if (!whole) return shortest_decimal(cell.number);
    std::string digits(lit.substr(start));
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return (lit.front() == '-' && digits != "0" ? "-" : "") + digits;
}

}  // namespace

std::string cell_text(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::empty: return {};
        case Cell::Kind::number: return number_text(cell);
        case Cell::Kind::boolean: return cell.number != 0 ? "True" : "False";
        case Cell::Kind::date:
        case Cell::Kind::time: return cell.value;
        case Cell::Kind::text:
        case Cell::Kind::error: return trim(cell.value);
    }
    return {};
}

// ---- the workbook ----

struct Workbook::Parts {
    std::string bytes;
    ZipPtr zip;
    std::vector<std::string> shared;      // shared strings
    std::vector<FormatKind> style_kinds;  // by cell style index
    bool date1904 = false;
    std::vector<std::string> sheet_paths;
    std::vector<std::unique_ptr<Sheet>> sheets;  // read on first use
    // Bytes held for the cells read so far: one shared string can stand in a million cells, and
    // one row number can stretch a sheet to a million rows, so what is read is counted as it grows.
    std::size_t held = 0;
    Limits limits;

    void hold(std::size_t n) {
        held += n;
        if (held > limits.unpacked_bytes) throw ReadError(Why::too_large, "cells too large");
    }

    // The part `name`, or nullopt when the archive has none.
    std::optional<std::string> read(const std::string& name) const {
        const zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            unreadable("cannot read " + name);
        ZipFilePtr file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
        if (!file) unreadable("cannot open " + name);
        std::string out(static_cast<std::size_t>(st.size), '\0');
        std::size_t got = 0;
        while (got < out.size()) {
            const zip_int64_t n = zip_fread(file.get(), out.data() + got, out.size() - got);
            if (n <= 0) unreadable("cannot unpack " + name);
            got += static_cast<std::size_t>(n);
        }
        char extra;
        // A part that unpacks to more than its entry declares is refused (the bound counts
        // declared sizes).
        if (zip_fread(file.get(), &extra, 1) != 0) unreadable("inconsistent part " + name);
        return out;
    }

    // Hands each element of part `name` at one of `paths` (local names, root first) to `on`.
    // Gives the root's local name; nullopt when there is no such part.
    static std::optional<std::string> scan(const std::optional<std::string>& text, const std::string& name,
                                           std::initializer_list<std::initializer_list<std::string_view>> paths,
                                           const std::function<void(pugi::xml_node)>& on) {
        if (!text) return std::nullopt;
        const auto wanted = [&paths](const XmlPath& path) {
            for (const auto& p : paths)
                if (std::equal(path.begin(), path.end(), p.begin(), p.end())) return true;
            return false;
        };
        try {
            return scan_xml(*text, wanted, on);
        } catch (const XmlScanError& e) {
            throw ReadError(e.too_large ? Why::too_large : Why::unreadable, name + ": " + e.what());
        }
    }

    // rId -> part path, from the relationships of `part`.
    std::map<std::string, std::string> relationships(const std::string& part, std::string* office_document = nullptr,
                                                     std::string* shared_strings = nullptr,
                                                     std::string* styles = nullptr) const {
        std::map<std::string, std::string> out;
        const std::string rels_name = part.empty() ? "_rels/.rels" : rels_of(part);
        const std::string base = folder_of(part);
        scan(read(rels_name), rels_name, {{"Relationships", "Relationship"}}, [&](pugi::xml_node r) {
            const char* id = attr(r, "Id");
            const char* target = attr(r, "Target");
            const char* mode = attr(r, "TargetMode");
            if (!target || (mode && std::string_view(mode) == "External")) return;
            const std::string path = resolve_target(base, target);
            if (id) out[id] = path;
            const std::string_view type = attr(r, "Type") ? attr(r, "Type") : "";
            const auto ends = [&type](std::string_view s) { return type.size() >= s.size() && type.substr(type.size() - s.size()) == s; };
            if (office_document && ends("/officeDocument")) *office_document = path;
            if (shared_strings && ends("/sharedStrings")) *shared_strings = path;
            if (styles && ends("/styles")) *styles = path;
        });
        return out;
    }

    void read_shared_strings(const std::string& path) {
        scan(read(path), path, {{"sst", "si"}}, [this](pugi::xml_node si) {
            shared.push_back(string_item(si));
            hold(sizeof(std::string) + shared.back().size());
        });
    }

    void read_styles(const std::string& path) {
        std::map<long, FormatKind> custom;
        std::vector<long> xf_formats;
        scan(read(path), path, {{"styleSheet", "numFmts", "numFmt"}, {"styleSheet", "cellXfs", "xf"}},
             [&](pugi::xml_node node) {
                 if (local_name(node.name()) == "numFmt") {
                     const char* id = attr(node, "numFmtId");
                     const char* code = attr(node, "formatCode");
                     if (id && code) custom[std::strtol(id, nullptr, 10)] = custom_format(code);
                 } else {
                     const char* id = attr(node, "numFmtId");
                     xf_formats.push_back(id ? std::strtol(id, nullptr, 10) : 0);
                 }
             });
        for (const long id : xf_formats) {
            const auto it = custom.find(id);
            style_kinds.push_back(it != custom.end() ? it->second : builtin_format(id));
        }
    }

    Sheet read_sheet(const std::string& path);
    void read_row(pugi::xml_node row_node, Sheet& sheet, std::size_t& next_row);
};

namespace {

// "AB12" -> 27 (0-based column); nullopt when it starts with no letter or names a column too far.
std::optional<std::size_t> ref_column(const char* ref) {
    std::size_t col = 0;
    std::size_t letters = 0;
    for (; *ref; ++ref, ++letters) {
        char c = *ref;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
        if (col > kMaxCols) return std::nullopt;
    }
    if (letters == 0) return std::nullopt;
    return col - 1;
}

double number_of(const std::string& literal, bool& ok) {
    const char* begin = literal.data();
    const char* end = begin + literal.size();
    if (begin != end && *begin == '+') ++begin;
    double v = 0;
    const auto res = std::from_chars(begin, end, v);
    ok = res.ec == std::errc() && res.ptr == end;
    return v;
}

bool by_column(const Cell& a, const Cell& b) { return a.col < b.col; }

}  // namespace

Sheet Workbook::Parts::read_sheet(const std::string& path) {
    Sheet sheet;
    std::size_t next_row = 0;
    const auto root = scan(read(path), path, {{"worksheet", "sheetData", "row"}},
                           [&](pugi::xml_node row) { read_row(row, sheet, next_row); });
    if (!root) unreadable("missing sheet " + path);
    return sheet;
}

void Workbook::Parts::read_row(pugi::xml_node row_node, Sheet& sheet, std::size_t& next_row) {
    std::size_t row_index = next_row;
    if (const char* r = attr(row_node, "r")) {
        const long n = std::strtol(r, nullptr, 10);
        if (n < 1 || static_cast<std::size_t>(n) > kMaxRows) unreadable("row number out of range");
        row_index = static_cast<std::size_t>(n - 1);
    }
    next_row = row_index + 1;
    Row row;
    std::size_t next_col = 0;
    bool any_cell = false;
    for (auto c = row_node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || local_name(c.name()) != "c") continue;
        any_cell = true;
        std::size_t col = next_col;
        if (const char* ref = attr(c, "r")) {
            const auto parsed = ref_column(ref);
            if (!parsed) unreadable("bad cell reference");
            col = *parsed;
        }
        if (col >= kMaxCols) unreadable("column out of range");
        next_col = col + 1;
        Cell cell;
        cell.col = static_cast<std::uint16_t>(col);
        const std::string_view type = attr(c, "t") ? attr(c, "t") : "n";
        const auto v = child(c, "v");
        if (type == "inlineStr") {
            cell.kind = Cell::Kind::text;
            cell.value = string_item(child(c, "is"));
        } else if (v) {
            std::string value = node_text(v);
            if (type == "s") {
                const long index = std::strtol(value.c_str(), nullptr, 10);
                if (index < 0 || static_cast<std::size_t>(index) >= shared.size()) unreadable("bad shared string");
                cell.kind = Cell::Kind::text;
                hold(shared[static_cast<std::size_t>(index)].size());  // counted before it is copied
                cell.value = shared[static_cast<std::size_t>(index)];
            } else if (type == "str") {
                cell.kind = Cell::Kind::text;
                cell.value = unescape_ooxml(std::move(value));
            } else if (type == "b") {
                cell.kind = Cell::Kind::boolean;
                cell.number = trim(value) == "1" || trim(value) == "true" ? 1 : 0;
            } else if (type == "e") {
                cell.kind = Cell::Kind::error;
                cell.value = std::move(value);
            } else if (type == "d") {
                // An ISO 8601 date-time written as text.
                const std::string iso = trim(value);
                cell.kind = iso.size() >= 10 ? Cell::Kind::date : Cell::Kind::text;
                cell.value = iso.size() >= 10 ? iso.substr(0, 10) : iso;
            } else {
                bool ok = false;
                cell.value = trim(value);
                cell.number = number_of(cell.value, ok);
                if (!ok) unreadable("bad number " + cell.value);
                cell.kind = Cell::Kind::number;
                const char* style = attr(c, "s");
                const long s = style ? std::strtol(style, nullptr, 10) : 0;
                const FormatKind fk = s >= 0 && static_cast<std::size_t>(s) < style_kinds.size()
                                          ? style_kinds[static_cast<std::size_t>(s)]
                                          : FormatKind::plain;
                if (fk != FormatKind::plain) {
                    if (const auto dt = serial_date_time(cell.number, date1904)) {
                        // A time-of-day format on a value of a day or more still reads as a date.
                        const bool time_only = fk == FormatKind::time && cell.number < 1;
                        cell.kind = time_only ? Cell::Kind::time : Cell::Kind::date;
                        cell.value = time_only ? dt->second : dt->first;
                    }
                }
            }
        }
        hold(sizeof(Cell) + (type == "s" ? 0 : cell.value.size()));
        row.cells.push_back(std::move(cell));
    }
    if (!any_cell) return;
    if (!std::is_sorted(row.cells.begin(), row.cells.end(), by_column))
        std::stable_sort(row.cells.begin(), row.cells.end(), by_column);
    // A column written twice keeps its later cell.
    for (std::size_t i = 1; i < row.cells.size();) {
        if (row.cells[i].col == row.cells[i - 1].col) row.cells.erase(row.cells.begin() + static_cast<std::ptrdiff_t>(i - 1));
        else ++i;
    }
    if (row_index >= sheet.rows.size()) {
        hold((row_index + 1 - sheet.rows.size()) * sizeof(Row));
        sheet.rows.resize(row_index + 1);
    }
    auto& target = sheet.rows[row_index].cells;
    if (target.empty()) {
        target = std::move(row.cells);
    } else {  // the same row twice: merge, the later cells winning
        for (auto& cell : row.cells) {
            const auto it = std::lower_bound(target.begin(), target.end(), cell.col,
                                             [](const Cell& x, std::size_t col) { return x.col < col; });
            if (it != target.end() && it->col == cell.col) *it = std::move(cell);
            else target.insert(it, std::move(cell));
        }
    }
}

Workbook::Workbook(std::string bytes, const Limits& limits) : parts_(std::make_unique<Parts>()) {
    if (bytes.size() > limits.workbook_bytes) throw ReadError(Why::too_large, "workbook too large");
    auto& p = *parts_;
    p.limits = limits;
    p.bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(p.bytes.data(), p.bytes.size(), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        throw ReadError(Why::not_xlsx, "cannot read the upload");
    }
    p.zip.reset(zip_open_from_source(src, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!p.zip) {
        zip_source_free(src);
        throw ReadError(Why::not_xlsx, "not a ZIP archive");
    }
    const zip_int64_t entries = zip_get_num_entries(p.zip.get(), 0);
    std::uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(p.zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw ReadError(Why::not_xlsx, "bad ZIP entry");
        unpacked += st.size;
        if (unpacked > limits.unpacked_bytes) throw ReadError(Why::too_large, "unpacked parts too large");
    }

    std::string workbook_path, shared_path, styles_path;
    p.relationships("", &workbook_path);
    if (workbook_path.empty()) workbook_path = "xl/workbook.xml";
    const auto workbook_text = p.read(workbook_path);
    if (!workbook_text) throw ReadError(Why::not_xlsx, "no workbook part");
    const auto rels = p.relationships(workbook_path, nullptr, &shared_path, &styles_path);
    const std::string base = folder_of(workbook_path);
    if (shared_path.empty()) shared_path = base + "sharedStrings.xml";
    if (styles_path.empty()) styles_path = base + "styles.xml";

    bool first_view = true;
    const auto root = Parts::scan(
        workbook_text, workbook_path,
        {{"workbook", "workbookPr"}, {"workbook", "bookViews", "workbookView"}, {"workbook", "sheets", "sheet"}},
        [&](pugi::xml_node node) {
            const auto name = local_name(node.name());
            if (name == "workbookPr") {
                if (const char* d = attr(node, "date1904"))
                    p.date1904 = std::string_view(d) == "1" || std::string_view(d) == "true";
            } else if (name == "workbookView") {
                if (const char* tab = attr(node, "activeTab"); tab && first_view)
                    active_ = static_cast<std::size_t>(std::max(0L, std::strtol(tab, nullptr, 10)));
                first_view = false;
            } else {
                const char* sheet_name = attr(node, "name");
                const char* id = attr(node, "id");
                const auto it = id ? rels.find(id) : rels.end();
                if (!sheet_name || it == rels.end()) return;  // a chart sheet or a broken entry: nothing to read
                names_.push_back(sheet_name);
                p.sheet_paths.push_back(it->second);
            }
        });
    if (root != "workbook") throw ReadError(Why::not_xlsx, "no workbook element");
    if (active_ >= names_.size()) active_ = 0;
    p.sheets.resize(names_.size());
    p.read_shared_strings(shared_path);
    p.read_styles(styles_path);
}

Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

const Sheet& Workbook::sheet(std::size_t index) const {
    auto& slot = parts_->sheets.at(index);
    if (!slot) {
        slot = std::make_unique<Sheet>(parts_->read_sheet(parts_->sheet_paths[index]));
        slot->name = names_[index];
    }
    return *slot;
}

}  // namespace vamor::xlsx
