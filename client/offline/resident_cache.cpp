#include "client/offline/resident_cache.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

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
    "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);"
    // Searches and pages are answered from the list index in memory and rows are read by id only:
    // indexes on the searched columns would only make the copy held in memory larger.
    "DROP INDEX IF EXISTS idx_res_name;"
    "DROP INDEX IF EXISTS idx_res_idcard;"
    "DROP INDEX IF EXISTS idx_res_phone;"
    "DROP INDEX IF EXISTS idx_res_updated;";

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO residents(id, payload, updated_at, age, name, id_card, phone, gender, relation, life_status, "
    "household_id, head_name, group_name, address, room_no, building, household_no, group_id, special_tags, birth_date, "
    "death_date) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The columns the list index reads, in the order of RowColumns (see row_of below).
constexpr const char* kIndexed =
    "SELECT id, name, id_card, phone, address, room_no, group_name, head_name, building, gender, relation, life_status, "
    "household_no, special_tags, birth_date, death_date, household_id, group_id, age, payload, updated_at FROM residents";
// The columns whose stored value overrides the payload's in an answer.
constexpr const char* kOverrides[] = {"name",         "id_card",   "phone",     "gender",    "relation",
                                      "life_status",  "household_id", "head_name", "group_name"};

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
    // `v` must outlive the statement's next step.
    void bind_static(int at, const std::string& v) const {
        sqlite3_bind_text(st_, at, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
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

// A value as a text column keeps it: strings as they are, null as empty, anything else as JSON.
std::string text_of(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::optional<std::int64_t> positive_id(const Json& v) {
    std::int64_t n = 0;
    if (v.is_number_integer()) n = v.get<std::int64_t>();
    else if (v.is_number()) n = static_cast<std::int64_t>(v.get<double>());
    else if (const std::string t = v.is_string() ? trim(v.get<std::string>()) : std::string(); !t.empty() && t.size() < 18 && all_digits(t))
        n = std::stoll(t);
    if (n <= 0) return std::nullopt;
    return n;
}

enum class Field { name, id_card, phone, gender, relation, life_status, household_id, head_name, group_name, address,
                   house_address, room_no, building, household_no, group_id, special_tags, birth_date, death_date, age };

// The columns of a list item as a cached row keeps them, read in one walk over its members.
RowColumns columns_of(const Json& item, std::int64_t id) {
    static const std::unordered_map<std::string_view, Field> fields{
        {"name", Field::name},           {"id_card", Field::id_card},         {"phone", Field::phone},
        {"gender", Field::gender},       {"relation", Field::relation},       {"life_status", Field::life_status},
        {"household_id", Field::household_id}, {"head_name", Field::head_name}, {"group_name", Field::group_name},
        {"address", Field::address},     {"house_address", Field::house_address}, {"room_no", Field::room_no},
        {"building", Field::building},   {"household_no", Field::household_no}, {"group_id", Field::group_id},
        {"special_tags", Field::special_tags}, {"birth_date", Field::birth_date}, {"death_date", Field::death_date},
        {"age", Field::age}};
    RowColumns c;
    c.id = id;
    c.death_date.emplace();
    std::string house_address;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const auto field = fields.find(it.key());
        if (field == fields.end()) continue;
        const Json& v = it.value();
        switch (field->second) {
            case Field::name: c.name = text_of(v); break;
            case Field::id_card: c.id_card = text_of(v); break;
            case Field::phone: c.phone = text_of(v); break;
            case Field::gender: c.gender = text_of(v); break;
            case Field::relation: c.relation = text_of(v); break;
            case Field::life_status: c.life_status = trim(text_of(v)); break;
            case Field::household_id: c.household_id = positive_id(v); break;
            case Field::head_name: c.head_name = text_of(v); break;
            case Field::group_name: c.group_name = text_of(v); break;
            case Field::address: c.address = text_of(v); break;
            case Field::house_address: house_address = text_of(v); break;
            case Field::room_no: c.room_no = text_of(v); break;
            case Field::building: c.building = text_of(v); break;
            case Field::household_no: c.household_no = text_of(v); break;
            case Field::group_id: c.group_id = positive_id(v); break;
            case Field::special_tags: c.special_tags = text_of(v); break;
            case Field::birth_date: c.birth_date = text_of(v); break;
            case Field::death_date: c.death_date = text_of(v); break;
            case Field::age:
                if (v.is_number_integer()) c.age = v.get<std::int64_t>();
                break;
        }
    }
    if (c.life_status.empty()) c.life_status = "在世";
    if (c.address.empty()) c.address = std::move(house_address);
    return c;
}

// A stored row's columns, read by kIndexed.
RowColumns row_of(const Statement& st) {
    RowColumns c;
    c.id = st.integer(0);
    std::string* texts[] = {&c.name,      &c.id_card,  &c.phone,       &c.address,     &c.room_no,       &c.group_name, &c.head_name,
                            &c.building,  &c.gender,   &c.relation,    &c.life_status, &c.household_no,  &c.special_tags,
                            &c.birth_date};
    int col = 1;
    for (std::string* t : texts) *t = st.text(col++);
    if (!st.is_null(15)) c.death_date = st.text(15);
    if (!st.is_null(16)) c.household_id = st.integer(16);
    if (!st.is_null(17)) c.group_id = st.integer(17);
    if (!st.is_null(18)) c.age = st.integer(18);
    return c;
}

// An empty database in one block of memory (SQLite's memdb), as a loaded copy is: it is then
// saved straight from that block.
void open_in_memory(sqlite3*& db) {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error("无法打开离线缓存");
    }
    if (auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(1)))
        sqlite3_deserialize(db, "main", buf, 0, 1, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
}

// What tells a stored row's payload from another: a row whose payload comes again unchanged is not
// written again.
std::uint64_t digest_of(std::string_view payload) { return std::hash<std::string_view>{}(payload); }

struct SqliteFree {
    void operator()(unsigned char* p) const { sqlite3_free(p); }
};

}  // namespace

ResidentCache::ResidentCache(std::filesystem::path file) : file_(std::move(file)) {
    open_in_memory(db_);
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
        // Decrypted straight into the block the database then lives in.
        unsigned char* buf = nullptr;
        std::size_t size = 0;
        const bool opened = platform::unprotect_file(file_, [&](std::size_t n) {
            size = n;
            buf = static_cast<unsigned char*>(sqlite3_malloc64(std::max<std::size_t>(n, 1)));
            return reinterpret_cast<char*>(buf);
        });
        if (opened && size > 0) {
            // The buffer belongs to SQLite from here on, also when the call fails.
            if (sqlite3_deserialize(db_, "main", buf, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
                                    SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
                sqlite3_close(db_);
                open_in_memory(db_);
            }
        } else {
            sqlite3_free(buf);
        }
    }
    try {
        exec(kSchema);
        // A copy without the table (or with another one) is as good as none.
        Statement(db_, "SELECT id, age, special_tags FROM residents LIMIT 1").step();
        load_index();
    } catch (const std::exception&) {
        exec("DROP TABLE IF EXISTS residents; DROP TABLE IF EXISTS meta;");
        exec(kSchema);
        index_.clear();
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

void ResidentCache::load_index() {
    index_.clear();
    marks_.clear();
    const Statement st(db_, kIndexed);
    while (st.step()) {
        const RowColumns c = row_of(st);
        const auto* payload = sqlite3_column_text(st.get(), 19);
        const std::string_view text = payload ? std::string_view(reinterpret_cast<const char*>(payload),
                                                                 static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 19)))
                                              : std::string_view();
        marks_[c.id] = Mark{digest_of(text), sqlite3_column_double(st.get(), 20)};
        index_.put(c);
    }
}

std::int64_t ResidentCache::row_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(index_.size());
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
    std::vector<RowColumns> written;
    std::vector<std::pair<std::int64_t, Mark>> marked;
    std::size_t same = 0;
    exec("BEGIN");
    try {
        const Statement st(db_, kInsert);
        std::string payload;
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            const auto found = item.find("id");
            const auto id = found == item.end() ? std::nullopt : positive_id(*found);
            if (!id) continue;
            payload = item.dump(-1, ' ', false, Json::error_handler_t::replace);
            const std::uint64_t digest = digest_of(payload);
            if (const auto mark = marks_.find(*id); mark != marks_.end() && mark->second.digest == digest) {
                marked.emplace_back(*id, Mark{digest, at});  // seen again as it is stored
                ++same;
                continue;
            }
            RowColumns c = columns_of(item, *id);
            st.reset();
            st.bind(1, *id);
            st.bind_static(2, payload);
            st.bind(3, at);
            if (c.age) st.bind(4, *c.age);
            else st.bind_null(4);
            int col = 5;
            for (const std::string* t : {&c.name, &c.id_card, &c.phone, &c.gender, &c.relation, &c.life_status}) st.bind_static(col++, *t);
            if (c.household_id) st.bind(col, *c.household_id);
            ++col;
            for (const std::string* t : {&c.head_name, &c.group_name, &c.address, &c.room_no, &c.building, &c.household_no})
                st.bind_static(col++, *t);
            if (c.group_id) st.bind(col, *c.group_id);
            ++col;
            for (const std::string* t : {&c.special_tags, &c.birth_date, &*c.death_date}) st.bind_static(col++, *t);
            st.step();
            marked.emplace_back(*id, Mark{digest, at});
            written.push_back(std::move(c));
        }
        if (!written.empty()) {
            const Statement meta(db_, "INSERT OR REPLACE INTO meta(k, v) VALUES('last_sync', ?)");
            meta.bind(1, fmt::format("{:.3f}", at));
            meta.step();
        }
        exec("COMMIT");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
    // The index follows the database once the rows are in it.
    for (const auto& [id, mark] : marked) marks_[id] = mark;
    for (const RowColumns& c : written) index_.put(c);
    changed_ = changed_ || !written.empty();
    return written.size() + same;
}

std::size_t ResidentCache::prune_before(double at) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> gone;
    for (const auto& [id, mark] : marks_)
        if (mark.seen < at) gone.push_back(id);
    if (gone.empty()) return 0;
    exec("BEGIN");
    try {
        const Statement st(db_, "DELETE FROM residents WHERE id = ?");
        for (const std::int64_t id : gone) {
            st.reset();
            st.bind(1, id);
            st.step();
        }
        exec("COMMIT");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
    for (const std::int64_t id : gone) {
        index_.erase(id);
        marks_.erase(id);
    }
    changed_ = true;
    return gone.size();
}

Json ResidentCache::answer(const CacheQuery& q) const {
    std::lock_guard lock(mutex_);
    const std::size_t size = static_cast<std::size_t>(q.page_size);
    const ListIndex::Selection kept = index_.select(q, static_cast<std::size_t>(q.page - 1) * size, size);
    Json items = Json::array();
    {
        std::string sql = "SELECT payload, id, address";
        for (const char* c : kOverrides) sql += std::string(", ") + c;
        const Statement st(db_, sql + " FROM residents WHERE id = ?");
        for (const std::int64_t id : kept.page) {
            st.reset();
            st.bind(1, id);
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
            complete_item(item, index_.living_members());
            items.push_back(std::move(item));
        }
    }
    Json unapplied = Json::array();
    for (const auto& u : q.unapplied) unapplied.push_back(u);
    if (kept.age_unknown_masked) unapplied.push_back("年龄");
    return Json{{"total", kept.total},   {"items", std::move(items)},
                {"online", true},        {"offline_cache", true},
                {"cache_total", static_cast<std::int64_t>(index_.size())},
                {"offline_unapplied", std::move(unapplied)}};
}

void ResidentCache::save_if_changed() {
    // One save at a time, so that the file is replaced in the order the copies were taken.
    std::lock_guard saving(save_mutex_);
    std::lock_guard lock(mutex_);
    if (!changed_) return;
    // Straight from the database's own memory, encrypted a piece at a time on its way to the
    // file; a copy only when the database is not held in one block.
    sqlite3_int64 size = 0;
    const unsigned char* bytes = sqlite3_serialize(db_, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    std::unique_ptr<unsigned char, SqliteFree> copy;
    if (!bytes) {
        copy.reset(sqlite3_serialize(db_, "main", &size, 0));
        bytes = copy.get();
    }
    if (!bytes) throw std::runtime_error("无法保存离线缓存");
    platform::make_private_dir(file_.parent_path());
    platform::protect_to_file(file_, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)));
    changed_ = false;
}

}  // namespace vamor::client::offline
