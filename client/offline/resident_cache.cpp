/*
 * Keeps one account's resident items sealed in an SQLite file, and answers list queries from them.
 * Opening the file unseals each row once to fill two structures in memory: the list index, which
 * picks and orders ids, and the marks, which hold each payload's digest and when it was last seen.
 * upsert and prune_before change the file in one transaction and memory only after the commit, so
 * the two agree. answer selects ids in the index and unseals just that page's rows. The public
 * methods take the object's mutex, which also guards the SQLite connection.
 */
#include "client/offline/resident_cache.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "common/text.hpp"
#include "platform/private_files.hpp"

namespace vamor::client::offline {
namespace {

// Each row is the list item as JSON text, sealed with this user's key: the file on disk holds no
// name or number in the clear, and a copy taken by another user or to another machine opens none
// of its rows. Searches and pages are answered from the list index in memory, rows are read by id
// only, so only the index and SQLite's small page cache stay in memory.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS residents(id INTEGER PRIMARY KEY, updated_at REAL NOT NULL, sealed BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);";
constexpr const char* kInsert = "INSERT OR REPLACE INTO residents(id, updated_at, sealed) VALUES(?, ?, ?)";
constexpr int kPageCacheKib = 1024;

// Owns one prepared statement. Parameters count from 1 and columns from 0, as in SQLite. It must
// be gone before the connection is closed, because sqlite3_close refuses while statements remain.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("缓存语句无效：") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return st_; }
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be passed.
    void bind(int at, const std::string& v) const { sqlite3_bind_text(st_, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void bind(int at, std::int64_t v) const { sqlite3_bind_int64(st_, at, v); }
    void bind(int at, double v) const { sqlite3_bind_double(st_, at, v); }
    // Not copied: the caller's bytes must stay in place until the step has run.
    void bind_blob(int at, const std::string& v) const {
        sqlite3_bind_blob(st_, at, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    void bind_null(int at) const { sqlite3_bind_null(st_, at); }
    // `v` must outlive the statement's next step.
    void bind_static(int at, const std::string& v) const {
        sqlite3_bind_text(st_, at, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    // True when a row is ready to read, false when the statement is done; anything else throws.
    bool step() const {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("缓存读写失败：") + sqlite3_errmsg(sqlite3_db_handle(st_)));
    }
    void reset() const {
        sqlite3_reset(st_);
        // Reset alone keeps the bindings, which could still point to the uncopied bytes of the row
        // before.
        sqlite3_clear_bindings(st_);
    }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(st_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }
    // A view into SQLite's own memory, good only until the next step, reset or finalize; the
    // callers unseal it before that.
    std::string_view bytes(int col) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
        return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string_view();
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

private:
    sqlite3_stmt* st_ = nullptr;
};

// A value as a text column keeps it: strings as they are, null as empty, anything else as JSON.
std::string text_of(const Json& v) {
    // The number 12 becomes "12", and a list of tags becomes its JSON text.
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Accepts an id as a number or as text: " 42 " gives 42, while 0, "-3" and "4a" give none.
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
    // Built once; its keys are views of literals, which live as long as the program.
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
    // Starts as an empty text, so an item without a death date gives "" and not a missing value.
    c.death_date.emplace();
    // Held apart because the members may come in any order: whether it is needed is known only
    // after the walk.
    std::string house_address;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const auto field = fields.find(it.key());
        // Members without a column are left out here but stay in the stored payload, so answers
        // still carry them.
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
                // An age that is not an integer, such as the text "45", leaves the column without
                // a value.
                if (v.is_number_integer()) c.age = v.get<std::int64_t>();
                break;
        }
    }
    // The status was trimmed above, so one of blanks only also counts as living.
    if (c.life_status.empty()) c.life_status = "在世";
    if (c.address.empty()) c.address = std::move(house_address);
    return c;
}

// The cache's file, made private to this user before SQLite opens it (its journal files take the
// same mode).
void open_file(const std::filesystem::path& file, sqlite3*& db) {
    platform::make_private_dir(file.parent_path());
    // Creates a missing file with access for its owner only, and without O_TRUNC an existing cache
    // keeps its rows.
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) ::close(fd);
    // NOMUTEX turns off SQLite's own locking of the connection, so each use after construction has
    // to hold the cache's mutex.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error("无法打开离线缓存");
    }
    sqlite3_busy_timeout(db, 30000);
}

void remove_file(const std::filesystem::path& file) {
    std::error_code ec;
    // The side files go too: a journal left from the old database must not be taken for the new
    // one's. The error code keeps a missing file from throwing.
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file.string() + tail, ec);
}

// What tells a stored row's payload from another: a row whose payload comes again unchanged is not
// written again.
std::uint64_t digest_of(std::string_view payload) { return std::hash<std::string_view>{}(payload); }

}  // namespace

ResidentCache::ResidentCache(std::filesystem::path file) : file_(std::move(file)), protector_() {
    // Outside the try: if the file cannot be opened at all, the constructor throws and nothing is
    // deleted.
    open_file(file_, db_);
    const auto prepare = [this] {
        // With a write-ahead log and NORMAL, a power cut may lose the last commits but does not
        // damage the database, which is enough for rows that a sync can bring again.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        // A negative cache_size is in KiB, so -1024 limits the page cache to 1 MiB whatever the
        // page size.
        exec(fmt::format("PRAGMA cache_size=-{};", kPageCacheKib).c_str());
        exec(kSchema);
        // A copy without the table (or with another one) is as good as none.
        Statement(db_, "SELECT id, updated_at, sealed FROM residents LIMIT 1").step();
    };
    try {
        prepare();
        load_index();
    } catch (const std::exception&) {
        // Not a cache of this kind (an older copy, a damaged file): it starts again empty.
        sqlite3_close(db_);
        // Closed and cleared before the files are removed, so that the new database starts from no
        // old connection.
        db_ = nullptr;
        remove_file(file_);
        open_file(file_, db_);
        prepare();
        // Loading may have failed halfway; rows read until then would point to nothing in the new
        // file.
        index_.clear();
        marks_.clear();
    }
}

ResidentCache::~ResidentCache() { sqlite3_close(db_); }

void ResidentCache::exec(const char* sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free, as the message belongs to SQLite.
        const std::string text = error ? error : "";
        sqlite3_free(error);
        throw std::runtime_error("缓存读写失败：" + text);
    }
}

std::optional<Json> ResidentCache::item_of(std::string_view sealed) const {
    // No value both when the seal does not open and when the payload is not a JSON object; answer
    // skips such a row.
    const auto payload = protector_.open(sealed);
    if (!payload) return std::nullopt;
    Json item = Json::parse(*payload, nullptr, false);
    if (!item.is_object()) return std::nullopt;
    return item;
}

// Takes no lock: the constructor calls it before another thread can hold the object.
void ResidentCache::load_index() {
    index_.clear();
    marks_.clear();
    // Gathered during the scan and deleted after it, so the table does not change under the
    // running SELECT.
    std::vector<std::int64_t> unreadable;
    {
        const Statement st(db_, "SELECT id, updated_at, sealed FROM residents");
        while (st.step()) {
            const std::int64_t id = st.integer(0);
            const auto payload = protector_.open(st.bytes(2));
            const Json item = payload ? Json::parse(*payload, nullptr, false) : Json();
            if (!item.is_object()) {
                unreadable.push_back(id);  // another user's row, or a damaged one
                continue;
            }
            // The digest is computed anew from the payload and never stored, since std::hash need
            // not give the same value in another build. The stored time lets the first complete
            // pass after a start prune rows that are gone.
            marks_[id] = Mark{digest_of(*payload), sqlite3_column_double(st.get(), 1)};
            index_.put(columns_of(item, id));
        }
    }
    if (unreadable.empty()) return;
    const Statement del(db_, "DELETE FROM residents WHERE id = ?");
    for (const std::int64_t id : unreadable) {
        del.reset();
        del.bind(1, id);
        del.step();
    }
}

std::int64_t ResidentCache::row_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(index_.size());
}

// Gives 0 when no stamp is stored or it does not read as a number.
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
    // Changes to memory wait here until the commit, so a rollback leaves index and marks matching
    // the file.
    std::vector<RowColumns> written;
    std::vector<std::pair<std::int64_t, Mark>> marked;
    std::size_t same = 0;
    // One transaction for the whole list: it is written entirely or not at all, and the file is
    // committed once instead of once per row.
    exec("BEGIN");
    try {
        const Statement st(db_, kInsert);
        std::string payload;
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            const auto found = item.find("id");
            const auto id = found == item.end() ? std::nullopt : positive_id(*found);
            // An item without a usable id has no key to be stored under and is not counted.
            if (!id) continue;
            // Invalid UTF-8 is replaced instead of throwing, so one bad text does not fail the
            // whole page.
            payload = item.dump(-1, ' ', false, Json::error_handler_t::replace);
            const std::uint64_t digest = digest_of(payload);
            if (const auto mark = marks_.find(*id); mark != marks_.end() && mark->second.digest == digest) {
                // The new time goes to memory only, which spares sealing and writing the row. The
                // file keeps the older time, which matters again only after a restart.
                marked.emplace_back(*id, Mark{digest, at});  // seen again as it is stored
                ++same;
                continue;
            }
            RowColumns c = columns_of(item, *id);
            const std::string sealed = protector_.seal(payload);
            st.reset();
            st.bind(1, *id);
            st.bind(2, at);
            st.bind_blob(3, sealed);
            st.step();
            marked.emplace_back(*id, Mark{digest, at});
            written.push_back(std::move(c));
        }
        // A list that brings nothing new leaves the stored time alone, and with it the file.
        if (!written.empty()) {
            const Statement meta(db_, "INSERT OR REPLACE INTO meta(k, v) VALUES('last_sync', ?)");
            meta.bind(1, fmt::format("{:.3f}", at));
            meta.step();
        }
        exec("COMMIT");
    } catch (...) {
        // The statement was destroyed on leaving the try block, so none is active when the
        // transaction is rolled back.
        exec("ROLLBACK");
        throw;
    }
    // The index follows the database once the rows are in it.
    for (const auto& [id, mark] : marked) marks_[id] = mark;
    for (const RowColumns& c : written) index_.put(c);
    changed_ = changed_ || !written.empty();
    // Counts the rows seen, not those written: 990 unchanged and 10 new ones give 1000.
    return written.size() + same;
}

std::size_t ResidentCache::prune_before(double at) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> gone;
    // Goes by the marks and not by the file's updated_at, which is older for rows seen again
    // unchanged. A row stamped exactly `at` stays, which is what keeps the rows of a pass that
    // prunes with its own start time.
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

// The lock is held throughout, so the ids chosen from the index and the rows read for them belong
// to the same state.
Json ResidentCache::answer(const CacheQuery& q) const {
    std::lock_guard lock(mutex_);
    const std::size_t size = static_cast<std::size_t>(q.page_size);
    // Pages count from 1: page 3 of 20 rows starts at 40. The page must be at least 1, since a
    // negative start would turn into a huge unsigned one.
    const ListIndex::Selection kept = index_.select(q, static_cast<std::size_t>(q.page - 1) * size, size);
    Json items = Json::array();
    {
        const Statement st(db_, "SELECT sealed FROM residents WHERE id = ?");
        for (const std::int64_t id : kept.page) {
            st.reset();
            st.bind(1, id);
            // A row that is absent or does not open is left out, so a page can hold fewer items
            // than the index chose.
            if (!st.step()) continue;
            std::optional<Json> item = item_of(st.bytes(0));
            if (!item) continue;
            // The columns as the cache reads them win over the item's own values (a life status
            // that was empty is 在世, a household id is a number).
            const RowColumns c = columns_of(*item, id);
            for (const auto& [key, value] : {std::pair{"name", &c.name}, {"id_card", &c.id_card}, {"phone", &c.phone},
                                             {"gender", &c.gender}, {"relation", &c.relation}, {"life_status", &c.life_status},
                                             {"head_name", &c.head_name}, {"group_name", &c.group_name}})
                if (!value->empty()) (*item)[key] = *value;
            // Written back only when the id is usable; otherwise the item keeps its own value.
            if (c.household_id) (*item)["household_id"] = *c.household_id;
            if (!item->contains("_offline_cache")) (*item)["_offline_cache"] = true;
            complete_item(*item, index_.living_members());
            items.push_back(std::move(*item));
        }
    }
    Json unapplied = Json::array();
    // Names the filters that could not be applied, so the user of the answer can tell that it may
    // hold too many or too few rows.
    for (const auto& u : q.unapplied) unapplied.push_back(u);
    if (kept.age_unknown_masked) unapplied.push_back("年龄");
    // `total` counts the rows the query keeps over all pages, `cache_total` the whole cache.
    return Json{{"total", kept.total},   {"items", std::move(items)},
                {"online", true},        {"offline_cache", true},
                {"cache_total", static_cast<std::int64_t>(index_.size())},
                {"offline_unapplied", std::move(unapplied)}};
}

void ResidentCache::save_if_changed() {
    std::lock_guard lock(mutex_);
    if (!changed_) return;
    // The writes are in the file's journal once they return; this moves them into the file itself.
    if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("无法保存离线缓存：") + sqlite3_errmsg(db_));
    // Reached only after the checkpoint succeeded: when it throws, the flag stays set and the next
    // save tries again.
    changed_ = false;
}

}  // namespace vamor::client::offline
