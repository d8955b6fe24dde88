#include "api/storage/transaction.hpp"

namespace vamor::db {
namespace {

// Steps never nest, so one name serves every savepoint.
constexpr const char* kSavepoint = "vamor_step";

}  // namespace

// On SQLite the write transaction begins in the file's turn of writers (lock_for_write), as every
// other write transaction of the service does.
void begin_transaction(Connection& conn) {
    if (conn.is_sqlite()) conn.lock_for_write("transaction");
    else conn.execute("START TRANSACTION");
}

const char* locking_read(const Connection& conn) { return conn.is_sqlite() ? "" : " FOR UPDATE"; }

Savepoint::Savepoint(Connection& conn) : conn_(conn) { conn_.execute(std::string("SAVEPOINT ") + kSavepoint); }

void Savepoint::release() {
    if (!open_) return;
    open_ = false;
    conn_.execute(std::string("RELEASE SAVEPOINT ") + kSavepoint);
}

void Savepoint::rollback() {
    if (!open_) return;
    open_ = false;
    conn_.execute(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
    conn_.execute(std::string("RELEASE SAVEPOINT ") + kSavepoint);
}

}  // namespace vamor::db
