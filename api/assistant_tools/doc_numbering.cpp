#include "api/assistant_tools/doc_numbering.hpp"

#include <cstdio>

#include "api/storage/transaction.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The decimal run after the last "-" of a trimmed number; -1 when there is none (or it is too long
// to be a sequence this office ever reached).
long long sequence_of(const Json& doc_no) {
    if (!doc_no.is_string()) return -1;
    const std::string no = trim(doc_no.get<std::string>());
    const auto dash = no.rfind('-');
    if (dash == std::string::npos) return -1;
    const std::string digits = no.substr(dash + 1);
    if (!all_digits(digits) || digits.size() > 15) return -1;
    return std::stoll(digits);
}

}  // namespace

std::string next_doc_no(db::Connection& conn, std::string_view prefix) {
    conn.lock_for_write("village_doc_no");
    const std::string head = std::string(prefix) + "-" + today_local().substr(0, 4) + "-";
    long long top = 0;
    // A locking read sees what other transactions committed, not this one's snapshot.
    for (const auto& row :
         conn.fetch_all(std::string("SELECT doc_no FROM village_docs WHERE doc_no LIKE %s") + db::locking_read(conn),
                        {head + "%"}))
        top = std::max(top, sequence_of(row["doc_no"]));
    char number[32];
    std::snprintf(number, sizeof number, "%04lld", top + 1);
    return head + number;
}

}  // namespace vamor::api
