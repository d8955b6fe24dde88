// Reads of tables another feature owns, which an older database may not have yet: a failed read
// costs only its own figures instead of the whole answer.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Runs `read`; false when the database refused it (a table or column missing), whatever `read`
// had filled being left as it was. The block's pending work is then rolled back, so that the
// statements after it run on a clean connection.
template <class Read>
bool softly(db::Connection& conn, Read&& read) {
    try {
        read();
        return true;
    } catch (const db::DbError&) {
        conn.rollback();
        return false;
    }
}

}  // namespace vamor::api
