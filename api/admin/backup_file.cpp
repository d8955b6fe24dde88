/*
 * Writes the database into one encrypted backup file and holds the helpers for naming and dating
 * such files. write_backup settles the connection preferences, dumps the tables into one JSON
 * text, claims a free file name, packs the text into a ZIP, encrypts that and puts it in place of
 * the claimed file; a failure on the way removes the claim. The JSON writer, the table order and
 * the value conversions are separate functions that the dump runs through. Finally the time of the
 * backup is stored in the settings.
 */
#include "api/admin/backup_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <set>

#include <zip.h>

#include "api/admin/backup_zip.hpp"
#include "api/admin/zip_handles.hpp"
#include "api/app_settings.hpp"
#include "api/machine_prefs.hpp"
#include "api/storage/sealed_container.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

// The tables every backup starts with, in the order a restore fills them.
constexpr std::array<std::string_view, 40> kDumpTables{
    "users", "houses", "households", "residents", "veterans", "party_members", "party_branches",
    "party_excellent_awards", "committee_members", "resident_benefits", "resident_links", "dibao_households",
    "tekun_households", "disabled_persons", "visit_records", "change_logs", "attachments", "op_logs", "grids",
    "grid_buildings", "grid_staff", "disputes", "app_settings", "notices", "village_groups", "head_onecards",
    "farm_plots", "farm_plantings", "farm_subsidies", "village_docs", "village_doc_templates", "id_documents",
    "only_children", "two_daughter_households", "unsupported_children", "shidu_elderly", "shinen_elderly",
    "ledger_records", "reimburse_categories", "reimburse_records"};

constexpr const char* kPrefsKeys[] = {"mode",           "db_backend", "mysql_host", "mysql_port",
                                      "mysql_user",     "mysql_password", "mysql_database", "remote_url",
                                      "username",       "upload_dir", "remember_password"};

constexpr int kDeflateLevel = 1;  // a backup of a large database is bound by deflate; level 1 is several times faster

// Bytes that are not valid UTF-8 become the replacement character; the library's default would
// throw and end the backup.
std::string json_text(const Json& v, int indent) {
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// ---- ZIP ----

// An archive of one deflated member, through libzip (with ZIP64 fields when the member needs them).
std::string zip_one(const std::string& member, const std::string& data) {
    ZipErr err;
    ZipSource out(zip_source_buffer_create(nullptr, 0, 0, &err.e));
    if (!out) throw std::runtime_error("zip: " + err.text());
    zip_source_keep(out.get());  // the archive frees its reference on close; ours stays for reading
    ZipArchive z(zip_open_from_source(out.get(), ZIP_TRUNCATE, &err.e));
    if (!z) {
        zip_source_free(out.get());  // the reference the archive did not take
        throw std::runtime_error("zip: " + err.text());
    }
    // The source only points at data, without a copy, so data must stay unchanged until zip_close,
    // which does the compressing and writing.
    zip_source_t* in = zip_source_buffer(z.get(), data.data(), data.size(), 0);
    if (!in) throw std::runtime_error(std::string("zip: ") + zip_strerror(z.get()));
    const zip_int64_t index = zip_file_add(z.get(), member.c_str(), in, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(in);
        throw std::runtime_error(std::string("zip: ") + zip_strerror(z.get()));
    }
    zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
    // A successful zip_close frees the archive, so the handle then gives it up instead of
    // discarding it a second time. On failure the archive is still open and stays with the handle.
    if (zip_close(z.get()) != 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(z.get()));
    z.release();  // closed
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(out.get(), &st) != 0 || zip_source_open(out.get()) != 0)
        throw std::runtime_error("zip: cannot read the archive");
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_source_read(out.get(), bytes.data(), bytes.size());
    zip_source_close(out.get());
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) throw std::runtime_error("zip: short archive");
    return bytes;
}

// ---- the document ----

// The file name `vamor_backup_<stamp>[_<n>].vbak` claimed in the folder: never one that exists, so
// that two backups of the same second both stay.
std::string claim_name(const fs::path& folder, const std::string& stamp) {
    for (int n = 1;; ++n) {
        const std::string name = "vamor_backup_" + stamp + (n == 1 ? "" : "_" + std::to_string(n)) + ".vbak";
        // O_EXCL makes the check and the creation one step, so two writers cannot both get a name.
        // The empty file holds the name until write_backup replaces it; a second backup stamped
        // 20240131_080000 becomes vamor_backup_20240131_080000_2.vbak.
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name moves on to the next number; another error, such as a missing folder,
        // would repeat forever.
        if (errno != EEXIST) throw fs::filesystem_error("cannot create backup file", folder / name, std::error_code(errno, std::generic_category()));
    }
}

std::optional<Json> machine_conn_prefs(const Services& s) {
    const auto reader = s.shared().find<MachinePrefsReader>(kMachinePrefs);
    if (!reader || !*reader) return std::nullopt;
    try {
        return normalize_conn_prefs((*reader)());
    } catch (...) {
        return std::nullopt;
    }
}

struct Dump {
    std::string text;
    std::int64_t tables = 0;
    std::int64_t links = 0;
};

// The document as text, table by table, so that only one table's rows are held at a time.
Dump dump_document(db::Connection& conn, const std::optional<Json>& prefs) {
    Json head = Json::object();
    head["exported_at"] = now_local();
    head["version"] = 4;
    head["includes"] = Json{{"tables", true},
                            {"users", true},
                            {"attachment_links", true},
                            {"upload_files", false},
                            {"conn_prefs", prefs.has_value()}};
    std::string text = json_text(head, 2);
    text.pop_back();  // the closing brace and the line break before it
    while (!text.empty() && (text.back() == '\n')) text.pop_back();
    text += ",\n  \"tables\": {";

    std::vector<std::string> live;
    try {
        live = list_live_tables(conn);
    } catch (const db::DbError&) {
        // Without a table list the fixed names stand in for it; all of them then count as known
        // and each SELECT shows whether its table can be read.
        live.assign(kDumpTables.begin(), kDumpTables.end());
    }
    const std::set<std::string> known(live.begin(), live.end());
    Dump out;
    bool first = true;
    for (const std::string& table : dump_order(live)) {
        text += first ? "\n    " : ",\n    ";
        first = false;
        text += json_text(Json(table), -1) + ": ";
        ++out.tables;
        std::optional<std::string> failure;
        std::vector<db::Row> result;
        if (!known.contains(table)) {
            failure = "no such table: " + table;
        } else {
            try {
                result = conn.fetch_all("SELECT * FROM " + quoted_table(table));
            } catch (const db::DbError& e) {
                failure = e.what();
            }
        }
        // A table of the fixed list that the database lacks stays in the document as an object
        // with an error text instead of an array of rows, as does one whose SELECT fails. It
        // counts in tables, but adds nothing to links.
        if (failure) {
            append_backup_json(text, Json{{"error", *failure}}, 4);
            continue;
        }
        if (table == "attachments" || table == "id_documents") out.links += static_cast<std::int64_t>(result.size());
        if (result.empty()) {
            text += "[]";
            continue;
        }
        // Row by row into the document: a large table never exists as a second text of its own.
        text += "[";
        for (std::size_t i = 0; i < result.size(); ++i) {
            Json& row = result[i];
            for (auto& [k, v] : row.items()) v = backup_value(v);
            text += i ? ",\n      " : "\n      ";
            append_backup_json(text, row, 6);
            Json().swap(row);
        }
        text += "\n    ]";
    }
    text += first ? "}" : "\n  }";
    if (prefs) {
        text += ",\n  \"conn_prefs\": ";
        append_backup_json(text, *prefs, 2);
    }
    text += "\n}";
    out.text = std::move(text);
    return out;
}

}  // namespace

fs::path backup_folder() {
    if (auto dir = platform::env_text("VAMOR_BACKUP_DIR"); !trim(dir).empty()) return fs::path(trim(dir));
    return platform::backup_dir();
}

// The format must use up the whole text, so trailing characters give nullopt: "20240131_080000"
// with "%Y%m%d_%H%M%S" becomes "2024-01-31 08:00:00", while "20240131_080000x" is refused.
std::optional<std::string> backup_time_text(std::string_view text, const char* format) {
    const std::string t(text);
    std::tm tm{};
    const char* end = ::strptime(t.c_str(), format, &tm);
    if (t.empty() || !end || *end != '\0') return std::nullopt;
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

// Takes the times from the file names and opens no file. A folder that cannot be read gives
// nullopt, and an error midway ends the search with the newest found so far.
std::optional<std::string> newest_written_backup_time(const fs::path& folder) {
    constexpr std::string_view kPrefix = "vamor_backup_", kTail = ".vbak";
    constexpr std::size_t kStamp = 15;  // %Y%m%d_%H%M%S
    std::optional<std::string> newest;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The shortest accepted name has 13 + 15 + 5 = 33 characters. The length check also keeps
        // the subtraction below from wrapping around: a 35-character name ending in "_2.vbak"
        // leaves the two characters "_2" as rest.
        if (!name.starts_with(kPrefix) || !name.ends_with(kTail) || name.size() < kPrefix.size() + kStamp + kTail.size())
            continue;
        // What may follow the stamp: nothing, or the "_<n>" of a second backup of the same second.
        const std::string_view rest = std::string_view(name).substr(kPrefix.size() + kStamp,
                                                                    name.size() - kPrefix.size() - kStamp - kTail.size());
        if (!rest.empty() && (rest.size() < 2 || rest[0] != '_' || !all_digits(rest.substr(1)))) continue;
        const auto at = backup_time_text(name.substr(kPrefix.size(), kStamp), "%Y%m%d_%H%M%S");
        // Year-first text with fixed widths sorts as text in time order, so a string comparison
        // finds the newest.
        if (at && (!newest || *at > *newest)) newest = at;
    }
    return newest;
}

// Only name is lowered, so tail must be given in lower case; anything but ASCII letters has to
// match exactly.
bool ends_with_nocase(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && ascii_lower(name.substr(name.size() - tail.size())) == tail;
}

// Accepts a bare file name only: without separators, ".." or a NUL byte, a name joined to the
// backup folder stands for an entry directly in that folder, and C functions do not see a shorter
// name than the one checked here.
bool valid_backup_name(std::string_view name) {
    return name.starts_with("vamor_backup_") && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

namespace {

// Writes through the library's internal serializer because dump() can neither append to an
// existing string nor start at a given indentation. The detail namespace is not public interface,
// so a library upgrade has to check this call. The arguments are pretty printing, no ASCII
// escaping, two spaces a level and the current indentation.
void append_serialized(std::string& out, const Json& v, unsigned spaces) {
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(v, true, false, 2, spaces);
}

// Printable ASCII without '"' and '\\': JSON writes it as it stands.
bool plain_ascii(const std::string& s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

void append_string(std::string& out, const std::string& s) {
    if (!plain_ascii(s)) return append_serialized(out, Json(s), 0);
    out += '"';
    out += s;
    out += '"';
}

}  // namespace

// Appends v in the layout of a two-space pretty dump, where spaces is the indentation of the line
// v starts on. The caller has already written that line's indentation; with spaces 6 the keys
// stand at 8 and the closing brace at 6. Objects are walked here so that their strings take the
// short path of append_string; arrays, numbers and empty objects go to the serializer.
void append_backup_json(std::string& out, const Json& v, unsigned spaces) {
    if (v.is_string()) return append_string(out, v.get_ref<const std::string&>());
    if (!v.is_object() || v.empty()) return append_serialized(out, v, spaces);
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : v.items()) {
        if (!first) out += ",\n";
        first = false;
        out.append(spaces + 2, ' ');
        append_string(out, key);
        out += ": ";
        append_backup_json(out, value, spaces + 2);
    }
    out += '\n';
    out.append(spaces, ' ');
    out += '}';
}

Json backup_value(const Json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Whole floats become integers, so 3.0 is written as 3 while 2.5 stays. The bound of
        // 9.0e18 lies below the largest 64-bit integer, about 9.22e18, so the cast cannot
        // overflow; infinities and NaN fail the first test.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
        return v;
    }
    if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
    return v;
}

std::optional<Json> normalize_conn_prefs(const Json& in) {
    if (!in.is_object() || in.empty()) return std::nullopt;
    Json out = Json::object();
    for (const char* key : kPrefsKeys) {
        const auto it = in.find(key);
        if (it == in.end()) continue;
        const Json& v = *it;
        if (std::string_view(key) == "mysql_port") {
            // A port that cannot be read as an integer becomes 3306, the default port of MySQL.
            out[key] = web::json_to_int(v).value_or(3306);
        } else if (std::string_view(key) == "remember_password") {
            // A text that is no known boolean word counts as true unless it is blank.
            if (v.is_string()) out[key] = web::parse_bool_word(trim(v.get<std::string>())).value_or(!trim(v.get<std::string>()).empty());
            else out[key] = web::json_to_bool(v).value_or(false);
        } else if (v.is_number() || v.is_boolean() || v.is_null()) {
            out[key] = v;
        } else {
            out[key] = trim(v.is_string() ? v.get<std::string>() : v.dump());
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<std::string> list_live_tables(db::Connection& conn) {
    const auto rows = conn.is_sqlite()
                          ? conn.fetch_all("SELECT name FROM sqlite_master WHERE type='table' AND substr(name, 1, 7)<>'sqlite_' ORDER BY rowid")
                          : conn.fetch_all("SHOW TABLES");
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (row.empty()) continue;
        // The first column is taken by position, since SHOW TABLES names its column after the
        // database.
        const Json& v = row.begin().value();
        const std::string name = v.is_string() ? v.get<std::string>() : std::string();
        if (trim(name).empty() || name == "sqlite_sequence") continue;
        out.push_back(name);
    }
    return out;
}

// The 40 fixed names come first even where the database lacks them, then the live tables outside
// the list in the order received. A database with users and extra gives the fixed names followed
// by extra, and users appears once.
std::vector<std::string> dump_order(const std::vector<std::string>& live) {
    std::vector<std::string> out(kDumpTables.begin(), kDumpTables.end());
    const std::set<std::string_view> fixed(kDumpTables.begin(), kDumpTables.end());
    for (const auto& t : live)
        if (!fixed.contains(t)) out.push_back(t);
    return out;
}

// A table name cannot be a bound parameter, so it is quoted; a backtick inside is doubled, and a`b
// becomes `a``b`.
std::string quoted_table(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

std::int64_t attachment_link_count(const Json& tables) {
    std::int64_t n = 0;
    if (!tables.is_object()) return 0;
    for (const char* t : {"attachments", "id_documents"})
        if (const auto it = tables.find(t); it != tables.end() && it->is_array()) n += static_cast<std::int64_t>(it->size());
    return n;
}

Json WrittenBackup::answer() const {
    const auto pref = [this](const char* key) {
        return conn_prefs ? value_text(conn_prefs->value(key, Json(""))) : std::string();
    };
    return Json{{"ok", true},
                {"name", name},
                {"size", size},
                {"encrypted", true},
                {"table_count", table_count},
                {"attachment_link_count", attachment_link_count},
                {"upload_files", false},
                {"has_conn_prefs", conn_prefs.has_value()},
                {"mysql_host", pref("mysql_host")},
                {"remote_url", pref("remote_url")}};
}

WrittenBackup write_backup(const Services& s, const Json& conn_prefs, std::string_view password) {
    // Length is measured after trimming: the seven characters of "  abc  " would pass the body's
    // check but leave three here. The trimmed text is also what the encryption receives.
    const std::string pw = trim(password);
    if (u8_length(pw) < 6) throw HttpError(400, "备份密码至少 6 位");
    WrittenBackup out;
    out.conn_prefs = normalize_conn_prefs(conn_prefs);
    if (!out.conn_prefs) out.conn_prefs = machine_conn_prefs(s);
    Dump dump;
    {
        // The block ends before compression and encryption, so it is not held open while they run.
        auto block = s.db();
        dump = dump_document(block.conn(), out.conn_prefs);
    }
    out.table_count = dump.tables;
    out.attachment_link_count = dump.links;
    const fs::path folder = backup_folder();
    platform::create_private_dirs(folder);
    out.name = claim_name(folder, stamp_local());
    const fs::path path = folder / out.name;
    try {
        const std::string member = out.name.substr(0, out.name.size() - 5) + ".json";
        auto deflated = zip_deflated_member(member, dump.text, kDeflateLevel);
        std::string zipped = deflated ? std::move(*deflated) : zip_one(member, dump.text);
        deflated.reset();
        std::string().swap(dump.text);
        std::string sealed;
        try {
            sealed = backup_crypto::encrypt_backup_bytes(zipped, pw);
        } catch (const CryptoError& e) {
            throw HttpError(400, e.what());
        }
        platform::write_file_atomic(path, sealed, 0600);
        out.size = static_cast<std::int64_t>(sealed.size());
    } catch (...) {
        // The claimed file is removed whatever failed; the error_code overload keeps a failing
        // removal from hiding the first error.
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
    {
        // Stored only after the file is in place, so a failed backup leaves the previous time.
        auto block = s.db();
        setting_set(block.conn(), "last_backup_at", now_local());
    }
    return out;
}

}  // namespace vamor::api
