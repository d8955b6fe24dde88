// Blocks whose writes stand or fall together on both backends, and steps inside them that may fail
// on their own. On MySQL a block otherwise commits every statement as it runs; on SQLite a block
// is already one transaction, begun at its first write.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::db {

// Makes the rest of the block one transaction, committed or rolled back when the block ends. SQLite
// takes the write lock at once (BEGIN IMMEDIATE, in the file's turn of writers), so that what the
// block reads before it writes stays true; MySQL starts an explicit transaction. Call before the
// block's first write.
void begin_transaction(Connection& conn);

// " FOR UPDATE" on MySQL, "" on SQLite: appended to a read, inside begin_transaction, of rows the
// block goes on to change, so that no other connection changes them (or adds to their range) before
// the block ends. SQLite's write lock already keeps every other writer out.
const char* locking_read(const Connection& conn);

// One step inside a transaction. release() keeps the step's writes; rollback() undoes them and
// keeps the rest of the transaction. Both throw DbError when the engine refuses (the transaction
// itself is then lost: let the block fail). Neither called: the block's own end decides.
class Savepoint {
public:
    explicit Savepoint(Connection& conn);
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void release();
    void rollback();

private:
    Connection& conn_;
    bool open_ = true;
};

}  // namespace vamor::db
