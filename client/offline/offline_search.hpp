// The offline resident cache as a run-time extension of the HTTP client: every get goes through
// the routing below, residents-list answers fill the signed-in account's cache, and a background
// loop copies the whole residents list into it while the service can be reached. When the
// service cannot be reached (or is too slow) the residents list answers from the cache, with the
// call's filters applied locally; filters that cannot be applied offline are named in the answer
// (`offline_unapplied`), never dropped silently. Nothing is shown to the user but the answers;
// failures are proof-file lines.
//
// The cache belongs to one signed-in account: it answers and is written only while the client's
// token is the one that account signed in with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/offline/resident_cache.hpp"
#include "common/json.hpp"

namespace vamor::client::offline {

inline constexpr const char* kHookFlag = "_vamor_offline_search_v6";
inline constexpr const char* kProofFile = "_vamor_offline_search_proof.txt";
// The answer of the residents list when there is neither a cache nor a reachable service.
inline constexpr const char* kBlockedMessage =
    "已离网。请输入至少 2 个字的姓名、身份证号或手机号后再查，不能浏览全部名单。";

// Wraps get of the client's Api (once, under kHookFlag), makes every new main page open its
// account's cache, and starts the sync loop thread once per process. Always true.
bool install();

// Opens (lazily, on first use) the cache of `account_id` for the calls that carry `token`; the
// cache of the account signed in before is saved and closed. For an account, the sync loop runs
// its next pass at once.
void sign_in(std::int64_t account_id, const std::string& token);

// The cache of the signed-in account while the client's token is its token; else null.
std::shared_ptr<ResidentCache> active_cache();

// Residents a sync pass asks for at a time: pages small enough that the two a pass holds at once
// (the one being written, the next on its way) stay a few megabytes, large enough that the
// service's fixed cost per page does not add up.
inline constexpr int kSyncPageSize = 1000;

struct SyncResult {
    bool ran = false;       // false: skipped (no account, unreachable, another pass running)
    bool complete = false;  // every page of both life statuses was read
    std::size_t upserted = 0, pruned = 0;
};
// One sync pass on the calling thread: every page of the living, then of the deceased residents
// (kSyncPageSize a page, each asked for while the one before is written), written into the cache; only a
// complete pass deletes the rows it did not see.
// A pass that finds another one running returns at once, unless `wait` (then it runs after it).
SyncResult sync_pass(bool wait = false);

// Saves the signed-in account's cache to its file when it changed (the loop does so every few
// seconds and at exit). Never throws.
void save_now();

// Online state: the offline window and the last time the service answered.
bool intranet_fine();
void mark_online();
void mark_offline(const std::string& reason);

}  // namespace vamor::client::offline
