#include "client/offline/resident_cache.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"
#include "platform/protect.hpp"

namespace vamor::client::offline {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS residents(id INTEGER PRIMARY KEY, name TEXT, id_card TEXT, phone TEXT, gender TEXT, "
    "relation TEXT, life_status TEXT, household_id INTEGER, head_name TEXT, group_name TEXT, address TEXT, room_no TEXT, "
    "building TEXT, payload TEXT NOT NULL, updated_at REAL NOT NULL, household_no TEXT, group_id INTEGER, "
    "special_tags TEXT, birth_date TEXT, death_date TEXT, age INTEGER);"
    "CREATE INDEX IF NOT EXISTS idx_res_name ON residents(name);"
    "CREATE INDEX IF NOT EXISTS idx_res_idcard ON residents(id_card);"
    "CREATE INDEX IF NOT EXISTS idx_res_phone ON residents(phone);"
    "CREATE INDEX IF NOT EXISTS idx_res_updated ON residents(updated_at);"
    "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);";

// The columns a cached row keeps beside its payload, in the order of the insert.
constexpr const char* kColumns[] = {"name",     "id_card",      "phone",      "gender",     "relation",
                                    "life_status", "household_id", "head_name", "group_name", "address",
                                    "room_no",  "building",     "household_no", "group_id", "special_tags",
                                    "birth_date", "death_date"};
// The columns whose stored value overrides the payload's in an answer.
constexpr const char* kOverrides[] = {"name",         "id_card",   "phone",     "gender",    "relation",
                                      "life_status",  "household_id", "head_name", "group_name"};
// The columns a search text is looked for in.
constexpr const char* kSearched[] = {"name", "id_card", "phone", "address", "room_no", "group_name", "head_name", "building"};

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("缓存语句无效：") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return st_; }
    void bind(int at, const std::string& v) const { sqlite3_bind_text(st_, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void bind(int at, std::int64_t v) const { sqlite3_bind_int64(st_, at, v); }
    void bind(int at, double v) const { sqlite3_bind_double(st_, at, v); }
    void bind_null(int at) const { sqlite3_bind_null(st_, at); }
    bool step() const {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("缓存读写失败：") + sqlite3_errmsg(sqlite3_db_handle(st_)));
    }
    void reset() const {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(st_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

private:
    sqlite3_stmt* st_ = nullptr;
};

std::string text_value(const Json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::optional<std::int64_t> positive_id(const Json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end()) return std::nullopt;
    std::int64_t v = 0;
    if (it->is_number_integer()) v = it->get<std::int64_t>();
    else if (it->is_number()) v = static_cast<std::int64_t>(it->get<double>());
    else if (it->is_string() && all_digits(trim(it->get<std::string>())) && !trim(it->get<std::string>()).empty() &&
             trim(it->get<std::string>()).size() < 18)
        v = std::stoll(trim(it->get<std::string>()));
    if (v <= 0) return std::nullopt;
    return v;
}

std::string like_contains(const std::string& text) {
    std::string out = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ResidentCache::ResidentCache(std::filesystem::path file) : file_(std::move(file)) {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        throw std::runtime_error("无法打开离线缓存");
    }
    std::error_code ec;
    if (std::filesystem::exists(file_, ec))
        if (const auto plain = platform::unprotect(read_file(file_)); plain && !plain->empty()) {
            auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(plain->size()));
            if (buf) {
                std::copy(plain->begin(), plain->end(), buf);
                // The buffer belongs to SQLite from here on, also when the call fails.
                if (sqlite3_deserialize(db_, "main", buf, static_cast<sqlite3_int64>(plain->size()),
                                        static_cast<sqlite3_int64>(plain->size()),
                                        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
                    sqlite3_close(db_);
                    sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
                }
            }
        }
    try {
        exec(kSchema);
        // A copy without the table (or with another one) is as good as none.
        Statement(db_, "SELECT id, age, special_tags FROM residents LIMIT 1").step();
    } catch (const std::exception&) {
        exec("DROP TABLE IF EXISTS residents; DROP TABLE IF EXISTS meta;");
        exec(kSchema);
    }
}

ResidentCache::~ResidentCache() { sqlite3_close(db_); }

void ResidentCache::exec(const char* sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "";
        sqlite3_free(error);
        throw std::runtime_error("缓存读写失败：" + text);
    }
}

std::int64_t ResidentCache::row_count() const {
    std::lock_guard lock(mutex_);
    const Statement st(db_, "SELECT COUNT(*) FROM residents");
    return st.step() ? st.integer(0) : 0;
}

double ResidentCache::last_sync() const {
    std::lock_guard lock(mutex_);
    const Statement st(db_, "SELECT v FROM meta WHERE k = 'last_sync'");
    if (!st.step()) return 0;
    try {
        return std::stod(st.text(0));
    } catch (const std::exception&) {
        return 0;
    }
}

std::size_t ResidentCache::upsert(const Json& items, double at) {
    if (!items.is_array()) return 0;
    std::lock_guard lock(mutex_);
    std::string sql = "INSERT OR REPLACE INTO residents(id, payload, updated_at, age";
    std::string marks = "?, ?, ?, ?";
    for (const char* c : kColumns) {
        sql += std::string(", ") + c;
        marks += ", ?";
    }
    sql += ") VALUES(" + marks + ")";
    exec("BEGIN");
    try {
        const Statement st(db_, sql);
        std::size_t written = 0;
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            const auto id = positive_id(item, "id");
            if (!id) continue;
            st.reset();
            st.bind(1, *id);
            st.bind(2, item.dump(-1, ' ', false, Json::error_handler_t::replace));
            st.bind(3, at);
            if (const auto age = item.find("age"); age != item.end() && age->is_number_integer())
                st.bind(4, age->get<std::int64_t>());
            else
                st.bind_null(4);
            int col = 5;
            for (const char* c : kColumns) {
                const std::string key = c;
                if (key == "household_id" || key == "group_id") {
                    if (const auto v = positive_id(item, c)) st.bind(col, *v);
                    else st.bind_null(col);
                } else if (key == "life_status") {
                    const std::string v = trim(text_value(item, c));
                    st.bind(col, v.empty() ? std::string("在世") : v);
                } else if (key == "address") {
                    std::string v = text_value(item, "address");
                    if (v.empty()) v = text_value(item, "house_address");
                    st.bind(col, v);
                } else {
                    st.bind(col, text_value(item, c));
                }
                ++col;
            }
            st.step();
            ++written;
        }
        const Statement meta(db_, "INSERT OR REPLACE INTO meta(k, v) VALUES('last_sync', ?)");
        meta.bind(1, fmt::format("{:.3f}", at));
        meta.step();
        exec("COMMIT");
        changed_ = changed_ || written > 0;
        return written;
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

std::size_t ResidentCache::prune_before(double at) {
    std::lock_guard lock(mutex_);
    const Statement st(db_, "DELETE FROM residents WHERE updated_at < ?");
    st.bind(1, at);
    st.step();
    const auto n = static_cast<std::size_t>(sqlite3_changes(db_));
    changed_ = changed_ || n > 0;
    return n;
}

Json ResidentCache::answer(const CacheQuery& q) const {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::int64_t> living;
    {
        const Statement st(db_, "SELECT household_id, COUNT(*) FROM residents WHERE household_id > 0 AND "
                                "(life_status IS NULL OR life_status IN ('', '在世')) GROUP BY household_id");
        while (st.step()) living[st.integer(0)] = st.integer(1);
    }

    std::string where = " WHERE 1=1";
    std::vector<std::string> texts;
    const auto add = [&](const std::string& term, std::vector<std::string> values) {
        where += " AND " + term;
        for (auto& v : values) texts.push_back(std::move(v));
    };
    if (!q.q.empty()) {
        std::string any;
        std::vector<std::string> values;
        for (const char* c : kSearched) {
            any += std::string(any.empty() ? "" : " OR ") + c + " LIKE ? ESCAPE '\\'";
            values.push_back(like_contains(q.q));
        }
        add("(" + any + ")", values);
    }
    if (q.life == std::optional<std::string>("在世")) add("(life_status IS NULL OR life_status IN ('', '在世'))", {});
    else if (q.life) add("life_status = ?", {*q.life});
    if (!q.gender.empty()) add("gender = ?", {q.gender});
    if (!q.building.empty()) add("building LIKE ? ESCAPE '\\'", {like_contains(q.building)});
    if (!q.relation.empty()) add("relation LIKE ? ESCAPE '\\'", {like_contains(q.relation)});
    if (q.group_id == std::optional<std::string>("none")) add("group_id IS NULL", {});
    else if (q.group_id) add("group_id = CAST(? AS INTEGER)", {*q.group_id});
    if (!q.special_tag.empty()) add("special_tags LIKE ? ESCAPE '\\'", {like_contains(q.special_tag)});
    if (!q.death_from.empty()) add("death_date >= ?", {q.death_from});
    if (!q.death_to.empty()) add("death_date <= ?", {q.death_to});

    std::vector<ListKey> kept;
    bool age_unknown_masked = false;
    {
        const Statement st(db_, "SELECT id, group_name, household_no, household_id, relation, birth_date, id_card, age FROM residents" + where);
        for (std::size_t i = 0; i < texts.size(); ++i) st.bind(static_cast<int>(i + 1), texts[i]);
        const bool ages = q.age_min || q.age_max;
        const auto today = id_card::today_ymd();
        while (st.step()) {
            if (ages) {
                const Json age = st.is_null(7) ? Json() : Json(st.integer(7));
                const std::string card = st.text(6);
                const auto years = filter_age(st.text(5), card, age, q.age_by_year, today);
                if (!years) {
                    age_unknown_masked = age_unknown_masked || card.find('*') != std::string::npos;
                    continue;
                }
                if ((q.age_min && *years < *q.age_min) || (q.age_max && *years > *q.age_max)) continue;
            }
            const std::string group = st.text(1);
            kept.push_back({.no_group = group.empty(),
                            .group_number = group_number(group),
                            .group_name = group,
                            .household_no = st.text(2),
                            .household_id = st.integer(3),
                            .not_head = st.text(4) != "户主",
                            .id = st.integer(0)});
        }
    }
    std::sort(kept.begin(), kept.end());

    const auto total = static_cast<std::int64_t>(kept.size());
    const std::size_t from = std::min(kept.size(), static_cast<std::size_t>(q.page - 1) * static_cast<std::size_t>(q.page_size));
    const std::size_t to = std::min(kept.size(), from + static_cast<std::size_t>(q.page_size));
    Json items = Json::array();
    {
        std::string sql = "SELECT payload, id, address";
        for (const char* c : kOverrides) sql += std::string(", ") + c;
        const Statement st(db_, sql + " FROM residents WHERE id = ?");
        for (std::size_t i = from; i < to; ++i) {
            st.reset();
            st.bind(1, kept[i].id);
            if (!st.step()) continue;
            Json item = Json::parse(st.text(0), nullptr, false);
            if (!item.is_object()) {
                item = Json::object();
                item["id"] = st.integer(1);
                for (std::size_t c = 0; c < std::size(kOverrides); ++c) item[kOverrides[c]] = st.text(static_cast<int>(3 + c));
                item["address"] = st.text(2);
                item["house_address"] = st.text(2);
                item["household_no"] = "";
            }
            for (std::size_t c = 0; c < std::size(kOverrides); ++c) {
                const int col = static_cast<int>(3 + c);
                if (st.is_null(col)) continue;
                const std::string key = kOverrides[c];
                if (key == "household_id") item[key] = st.integer(col);
                else if (const std::string v = st.text(col); !v.empty()) item[key] = v;
            }
            if (!item.contains("_offline_cache")) item["_offline_cache"] = true;
            complete_item(item, living);
            items.push_back(std::move(item));
        }
    }
    std::int64_t cache_total = 0;
    {
        const Statement st(db_, "SELECT COUNT(*) FROM residents");
        if (st.step()) cache_total = st.integer(0);
    }
    Json unapplied = Json::array();
    for (const auto& u : q.unapplied) unapplied.push_back(u);
    if (age_unknown_masked) unapplied.push_back("年龄");
    return Json{{"total", total},       {"items", std::move(items)},  {"online", true},
                {"offline_cache", true}, {"cache_total", cache_total}, {"offline_unapplied", std::move(unapplied)}};
}

void ResidentCache::save_if_changed() {
    std::lock_guard lock(mutex_);
    if (!changed_) return;
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db_, "main", &size, 0);
    if (!bytes) throw std::runtime_error("无法保存离线缓存");
    std::string plain(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    platform::make_private_dir(file_.parent_path());
    platform::write_file_atomic(file_, platform::protect(plain), 0600);
    changed_ = false;
}

}  // namespace vamor::client::offline
