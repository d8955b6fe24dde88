// The tables of the village's documents: custom certificate templates and the document register.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Creates village_doc_templates and village_docs when missing, in the connection's dialect, and
// gives an older village_docs its use_seal and resident_id columns and the idx_docs_resident
// index. Idempotent; a schema step (throws what a statement throws).
void ensure_docs_tables(db::Connection& conn);

}  // namespace vamor::api
