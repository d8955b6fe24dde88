#include "api/storage/sealed_db.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "api/storage/db.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "platform/protect.hpp"

namespace vamor::db_crypto {
namespace fs = std::filesystem;
namespace {

// ---- the password of the unsealed database: one value for the process ----

std::mutex g_password_mu;
std::string g_password;  // guarded by g_password_mu; empty = none held

void wipe(std::string& s) noexcept {
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Wipes a local copy of a password when it goes out of scope.
struct Wiped {
    std::string value;
    ~Wiped() { wipe(value); }
};

std::string held_password() {
    std::lock_guard lock(g_password_mu);
    return g_password;
}

void hold_password(std::string_view pw) {
    std::lock_guard lock(g_password_mu);
    wipe(g_password);
    g_password.assign(pw);
}

// ---- files ----

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

fs::path sidecar(const fs::path& db, const char* suffix) { return fs::path(db.string() + suffix); }

// A leftover -wal or -journal beside a freshly written database would be replayed into it by the
// engine and corrupt it, so these go before a new working copy is put in place.
void remove_sidecars(const fs::path& db) {
    std::error_code ec;
    for (const char* s : {"-wal", "-shm", "-journal"}) fs::remove(sidecar(db, s), ec);
}

fs::file_time_type mtime(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return ec ? fs::file_time_type::min() : t;
}

// The latest write to the working database may sit in its WAL file only.
fs::file_time_type working_mtime(const fs::path& db) {
    return std::max(mtime(db), mtime(sidecar(db, "-wal")));
}

fs::path aside_path(const fs::path& db) {
    const std::string base = db.string() + ".unsealed-" + stamp_local();
    fs::path p = base + ".enc";
    for (int i = 2; present(p); ++i) p = base + "_" + std::to_string(i) + ".enc";
    return p;
}

bool read_enabled() {
    try {
        const Json j = Json::parse(platform::read_file(platform::sealing_state_file()));
        return j.is_object() && j.value("enabled", false);
    } catch (const std::exception&) {
        return false;  // missing or unreadable: not enabled
    }
}

void write_state(bool enabled) { platform::write_file_atomic(platform::sealing_state_file(), Json{{"enabled", enabled}}.dump(2)); }

// ---- the working database through the SQLite C API ----

bool is_sqlite_file(const fs::path& p) {
    constexpr std::string_view kHeader = "SQLite format 3";
    std::ifstream in(p, std::ios::binary);
    std::string head(kHeader.size(), '\0');
    return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kHeader;
}

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;
struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

SqliteHandle open_sqlite(const fs::path& p) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(p.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) throw CryptoError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(db.get(), 1000);
    return db;
}

// Steps one statement to its first row or its end; the engine's text on failure.
StmtHandle step_one(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) throw CryptoError(sqlite3_errmsg(db));
    StmtHandle st(raw);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw CryptoError(sqlite3_errmsg(db));
    return st;
}

// A consistent copy of a database that may be in use (rows committed only to its WAL included),
// taken with SQLite's backup interface into a private temporary file beside it, which goes away
// with this object. A file that is not a SQLite database is used as it is.
class ConsistentCopy {
public:
    explicit ConsistentCopy(const fs::path& db) : path_(db) {
        if (!is_sqlite_file(db)) return;
        std::string tmpl = (db.parent_path() / ("." + db.filename().string() + ".copy-XXXXXX")).string();
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
        if (fd < 0) throw fs::filesystem_error("写入文件失败", db, std::error_code(errno, std::generic_category()));
        ::close(fd);
        path_ = tmp_ = tmpl;
        auto src = open_sqlite(db);
        auto dst = open_sqlite(tmp_);
        sqlite3_backup* backup = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
        if (!backup) throw CryptoError(sqlite3_errmsg(dst.get()));
        const int rc = sqlite3_backup_step(backup, -1);  // all pages in one read transaction
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) throw CryptoError(sqlite3_errstr(rc));
    }
    ~ConsistentCopy() {
        if (tmp_.empty()) return;
        std::error_code ec;
        fs::remove(tmp_, ec);
        remove_sidecars(tmp_);
    }
    ConsistentCopy(const ConsistentCopy&) = delete;
    ConsistentCopy& operator=(const ConsistentCopy&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    fs::path tmp_;
};

// Seals the working database as it is now, while the service may still be writing to it.
void seal_working_copy(const fs::path& plain, const fs::path& dst, std::string_view pw) {
    const ConsistentCopy copy(plain);
    encrypt_file(copy.path(), dst, pw);
}

// A file held open for reading (nothing when it does not exist), so that its content outlives its
// name until close().
class OpenFile {
public:
    explicit OpenFile(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    void close() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Closes both files, each on its own thread when a thread can be had.
void release_together(OpenFile& a, OpenFile& b) noexcept {
    try {
        std::thread other([&a] { a.close(); });
        b.close();
        other.join();
    } catch (const std::system_error&) {
        a.close();
        b.close();
    }
}

// Moves every committed row from the WAL into the database file, so the file alone is the
// database. False when that could not be completed (another connection still reading or writing,
// or the database is damaged).
bool checkpoint_into_file(const fs::path& p) {
    try {
        db::close_idle_sqlite_connections();  // an idle pooled connection would hold the WAL open
        {
            auto db = open_sqlite(p);
            step_one(db.get(), "SELECT count(*) FROM sqlite_master");  // rolls back a hot journal first
            auto st = step_one(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
            if (sqlite3_column_type(st.get(), 0) != SQLITE_NULL && sqlite3_column_int(st.get(), 0) != 0) return false;
        }
        std::error_code ec;
        const auto wal = fs::file_size(sidecar(p, "-wal"), ec);
        return ec || wal == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// A damaged database fails here with the engine's own text.
void check_database(const fs::path& p) {
    if (!is_sqlite_file(p)) return;
    auto db = open_sqlite(p);
    step_one(db.get(), "SELECT count(*) FROM sqlite_master");
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    std::string buf_a(1 << 16, '\0'), buf_b(1 << 16, '\0');
    while (in_a && in_b) {
        in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
        in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            std::string_view(buf_a).substr(0, static_cast<std::size_t>(in_a.gcount())) !=
                std::string_view(buf_b).substr(0, static_cast<std::size_t>(in_b.gcount())))
            return false;
    }
    return !in_a.bad() && !in_b.bad();
}

// Both the sealed and the working file exist while no password is held: the last run ended
// without sealing. The newer copy becomes the working state and the older one is kept, sealed with
// the same password, beside it. A working file that is no readable database never wins.
void reconcile_after_unclean_exit(const fs::path& plain, const fs::path& enc, std::string_view pw) {
    // Taken first: the checkpoint below touches the working file.
    const bool working_is_newer = working_mtime(plain) >= mtime(enc);
    // The sealed content, verified with the password; it replaces the working file only if it wins.
    platform::AtomicFileWriter sealed_copy(plain);
    decrypt_stream(enc, pw, [&sealed_copy](std::string_view piece) { sealed_copy.write(piece); });
    const bool readable = is_sqlite_file(plain) && checkpoint_into_file(plain);
    if (readable && same_content(sealed_copy.temp_path(), plain)) return;
    const fs::path aside = aside_path(plain);
    if (readable && working_is_newer) {
        fs::copy_file(enc, aside);
        encrypt_file(plain, enc, pw);
    } else {
        encrypt_file(plain, aside, pw);
        remove_sidecars(plain);
        sealed_copy.commit();
    }
}

// The sealed file exists: makes sure the working file holds its content (or, within this run, the
// newer live database), after verifying the password against it.
void bring_out_sealed(const fs::path& plain, const fs::path& enc, std::string_view pw) {
    if (!present(plain)) {
        remove_sidecars(plain);
        decrypt_file(enc, plain, pw);
    } else if (held_password().empty()) {
        reconcile_after_unclean_exit(plain, enc, pw);
    } else {
        // With a password held the working file is the live database of this run: it stays.
        decrypt_stream(enc, pw, nullptr);
    }
}

std::string trimmed_password(std::string_view password, const char* too_short) {
    std::string pw = trim(password);
    if (too_short && u8_length(pw) < 6) {
        wipe(pw);
        throw CryptoError(too_short);
    }
    return pw;
}

void remember_or_forget(bool remember, const std::string& pw) {
    if (remember)
        platform::remembered_database_password().save(pw);
    else
        platform::remembered_database_password().forget();
}

}  // namespace

bool is_encryption_enabled() { return read_enabled() || present(platform::sealed_database_file()); }

bool needs_unlock() { return is_encryption_enabled() && held_password().empty() && present(platform::sealed_database_file()); }

void unlock_database(std::string_view password, bool remember) {
    Wiped pw{trimmed_password(password, "库密码至少 6 位")};
    const fs::path plain = platform::database_file();
    const fs::path enc = platform::sealed_database_file();
    if (present(enc))
        bring_out_sealed(plain, enc, pw.value);
    else if (!present(plain))
        throw CryptoError("未找到数据库文件");
    check_database(plain);
    hold_password(pw.value);
    write_state(true);
    remember_or_forget(remember, pw.value);
}

bool try_unlock_with_remembered() {
    auto pw = platform::remembered_database_password().load();
    if (!pw) return false;
    Wiped wiped{std::move(*pw)};
    try {
        unlock_database(wiped.value, true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void enable_encryption(std::string_view password, bool remember) {
    Wiped pw{trimmed_password(password, "库密码至少 6 位")};
    const fs::path plain = platform::database_file();
    if (!present(plain)) throw CryptoError("当前没有可加密的数据库文件");
    seal_working_copy(plain, platform::sealed_database_file(), pw.value);
    hold_password(pw.value);
    write_state(true);
    remember_or_forget(remember, pw.value);
}

void disable_encryption(std::string_view password) {
    Wiped pw{trimmed_password(password, nullptr)};
    const fs::path plain = platform::database_file();
    const fs::path enc = platform::sealed_database_file();
    if (present(enc)) {
        bring_out_sealed(plain, enc, pw.value);
    } else if (const Wiped held{held_password()}; !held.value.empty() && held.value != pw.value) {
        throw CryptoError("库密码不正确");
    }
    fs::remove(enc);
    forget_password();
    write_state(false);
    platform::remembered_database_password().forget();
}

void change_encryption_password(std::string_view old_password, std::string_view new_password, bool remember) {
    Wiped old_pw{trimmed_password(old_password, nullptr)};
    Wiped new_pw{trimmed_password(new_password, "新库密码至少 6 位")};
    const fs::path plain = platform::database_file();
    const fs::path enc = platform::sealed_database_file();
    const Wiped held{held_password()};
    if (held.value.empty()) {
        unlock_database(old_pw.value, false);
    } else if (held.value != old_pw.value) {
        if (!present(enc)) throw CryptoError("原库密码不正确");
        decrypt_stream(enc, old_pw.value, nullptr);
    }
    if (present(plain)) {
        seal_working_copy(plain, enc, new_pw.value);
    } else if (present(enc)) {
        // No working copy: the sealed file is the database, so it must open with the new password.
        Wiped data{decrypt_bytes(platform::read_file(enc), old_pw.value)};
        platform::write_file_atomic(enc, encrypt_bytes(data.value, new_pw.value));
    }
    hold_password(new_pw.value);
    remember_or_forget(remember, new_pw.value);
}

void seal_database(bool force) noexcept {
    try {
        const Wiped pw{held_password()};
        if (pw.value.empty() || !(force || is_encryption_enabled())) return;
        const fs::path plain = platform::database_file();
        if (!present(plain)) return;
        // Rows still in the WAL would be lost with it; without a complete checkpoint nothing is sealed.
        if (is_sqlite_file(plain) && !checkpoint_into_file(plain)) return;
        // Releasing a large file's pages takes as long as a good part of the encryption. Holding both
        // files open while their names go lets the two releases run side by side afterwards.
        OpenFile old_sealed(platform::sealed_database_file());
        encrypt_file(plain, platform::sealed_database_file(), pw.value);
        OpenFile working(plain);
        std::error_code ec;
        fs::remove(plain, ec);
        remove_sidecars(plain);
        release_together(old_sealed, working);
        write_state(true);
        forget_password();
    } catch (...) {
        // Sealing runs at exit with nobody to tell; the working file then simply stays.
    }
}

void forget_password() noexcept {
    std::lock_guard lock(g_password_mu);
    wipe(g_password);
}

Status status() {
    Status s;
    s.enabled = is_encryption_enabled();
    s.unlocked = !held_password().empty();
    s.plain_path = platform::database_file().string();
    s.enc_path = platform::sealed_database_file().string();
    s.has_enc_file = present(s.enc_path);
    s.has_plain_file = present(s.plain_path);
    s.remembered = platform::remembered_database_password().exists();
    return s;
}

}  // namespace vamor::db_crypto
