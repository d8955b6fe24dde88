// Sealing and unlocking a 200 MB standalone database, next to AES-256-GCM alone over the same
// bytes. Every seal and every unlock derives one PBKDF2 key (200,000 iterations), a fixed cost that
// BM_Pbkdf2Only measures on its own and that the times below leave out. The aim: at least half the
// throughput of `openssl speed -evp aes-256-gcm` (16 KB blocks), which BM_GcmReference matches.
//
// The database lives in a temporary folder below $TMPDIR (default /tmp); set it to a tmpfs folder to
// leave the disk out of the figures (each sealed file is flushed to disk before it replaces the old).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "api/storage/sealed_db.hpp"
#include "common/aes_gcm.hpp"
#include "platform/data_files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench-password-1";
constexpr int kRows = 200 * 1024;  // 1 KB of random bytes each: about 200 MB of pages

// The benchmark's data folder with a 200 MB WAL database `base.db`, made once per run.
struct Fixture {
    fs::path dir;
    fs::path base;
    std::uintmax_t db_bytes = 0;
    double pbkdf2_seconds = 0;

    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vamor_bench_seal_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        ::setenv("VAMOR_DATA_DIR", dir.c_str(), 1);
        ::setenv("VAMOR_CONFIG_DIR", (dir / "config").c_str(), 1);
        ::unsetenv("VAMOR_SQLITE_PATH");
        base = dir / "base.db";
        make_database();
        db_bytes = fs::file_size(base);
        const auto t0 = Clock::now();
        for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(vamor::db_crypto::encrypt_bytes("", kPassword));
        pbkdf2_seconds = std::chrono::duration<double>(Clock::now() - t0).count() / 3;
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void make_database() const {
        sqlite3* db = nullptr;
        if (sqlite3_open(base.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create the database");
        const std::string sql =
            "PRAGMA journal_mode=WAL; CREATE TABLE pages(id INTEGER PRIMARY KEY, body BLOB);"
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(kRows) + ") INSERT INTO pages SELECT x, randomblob(1024) FROM c;"
            "PRAGMA wal_checkpoint(TRUNCATE);";
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        sqlite3_free(err);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error("cannot fill the database");
    }

    fs::path plain() const { return vamor::platform::database_file(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Manual time: the operation alone, without the set-up between iterations and (for sealing and
// unlocking) without the fixed PBKDF2 cost, so bytes_per_second is the throughput to compare.
void report(benchmark::State& state, double pbkdf2_seconds = 0) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().db_bytes));
    state.counters["pbkdf2_ms"] = pbkdf2_seconds * 1e3;
}

template <class F>
double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sealing at exit: checkpoint, encrypt vamor.db into vamor.db.enc, remove the working files.
void BM_SealDatabase(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        fs::copy_file(f.base, f.plain(), fs::copy_options::overwrite_existing);
        vamor::db_crypto::enable_encryption(kPassword);
        state.SetIterationTime(timed([] { vamor::db_crypto::seal_database(); }) - f.pbkdf2_seconds);
        if (fs::exists(f.plain())) state.SkipWithError("the working database was not sealed");
    }
    report(state, f.pbkdf2_seconds);
}

// Unlocking at start: decrypt vamor.db.enc into vamor.db and check the database.
void BM_UnlockDatabase(benchmark::State& state) {
    Fixture& f = fixture();
    fs::copy_file(f.base, f.plain(), fs::copy_options::overwrite_existing);
    vamor::db_crypto::enable_encryption(kPassword);
    vamor::db_crypto::seal_database();
    for (auto _ : state) {
        vamor::db_crypto::forget_password();
        fs::remove(f.plain());
        state.SetIterationTime(timed([] { vamor::db_crypto::unlock_database(kPassword); }) - f.pbkdf2_seconds);
    }
    vamor::db_crypto::disable_encryption(kPassword);
    report(state, f.pbkdf2_seconds);
}

// The reference: AES-256-GCM over the same number of bytes in 16 KB pieces of one reused buffer,
// as `openssl speed -evp aes-256-gcm` measures it, at the same moment and under the same load.
void BM_GcmReference(benchmark::State& state) {
    const std::uintmax_t total = fixture().db_bytes;
    const vamor::crypto::Key key{};
    std::string buf(16 * 1024, 'v');
    for (auto _ : state) {
        state.SetIterationTime(timed([&] {
            using vamor::crypto::GcmStream;
            GcmStream gcm(GcmStream::Mode::encrypt, key, std::string(12, 'n'), "VAMORDB1");
            auto* bytes = reinterpret_cast<unsigned char*>(buf.data());
            for (std::uintmax_t done = 0; done < total; done += buf.size()) gcm.update(buf, bytes);
            benchmark::DoNotOptimize(gcm.finish_tag());
        }));
    }
    report(state);
}

void BM_Pbkdf2Only(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vamor::db_crypto::encrypt_bytes("", kPassword).data());
}

BENCHMARK(BM_GcmReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SealDatabase)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_UnlockDatabase)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Pbkdf2Only)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
