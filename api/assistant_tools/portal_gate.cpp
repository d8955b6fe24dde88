/*
 * Puts a second password in front of the money books. A caller sets a PIN, trades it for an unlock
 * token, and sends that token in the X-Portal-Unlock header with later requests. The ledger and
 * reimbursement routes then pass through require_portal_finance to read or require_portal_write to
 * change data. The PIN is kept as a hash on the user row.
 */
#include "api/assistant_tools/portal_gate.hpp"

#include "api/assistant_tools/ledger.hpp"
#include "api/assistant_tools/reimbursements.hpp"
#include "api/auth/password.hpp"
#include "api/schema/portal_schema.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kPinMin = 4;

// Empty means that no PIN is set. The default covers a missing key, and the string test covers a
// null column.
std::string stored_pin_hash(const Json& user) {
    const Json& hash = user.value("portal_pin_hash", Json(""));
    return hash.is_string() ? trim(hash.get<std::string>()) : std::string();
}

void auth_status(App& app, const Services& s) {
    app.get("/api/portal/auth/status", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        return Json{{"can_access", s.user_can_portal_finance(user)},
                    {"has_portal_pin", user.value("has_portal_pin", false)},
                    {"unlocked", false}};
    });
}

void unlock(App& app, const Services& s) {
    app.post("/api/portal/auth/unlock", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        Fields f(rq.body());
        // Trimmed here just as in set_pin, so blanks around the PIN never decide a match; the two
        // must stay alike.
        const std::string pin = trim(f.text("pin", ""));
        f.done();
        if (!s.user_can_portal_finance(user)) throw HttpError(403, "无报账员权限");
        if (pin.empty()) throw HttpError(400, "请输入二次密码");
        const std::string hash = stored_pin_hash(user);
        if (hash.empty()) throw HttpError(400, "尚未设置二次密码，请先由管理员设置或本人首次设置");
        if (!s.verify_password(pin, hash)) throw HttpError(400, "二次密码错误");
        const std::string token = s.create_portal_unlock_token(user);
        s.write_log(user, "portal_unlock", "portal", user["id"], "账本报账二次登录");
        return Json{{"unlock_token", token}, {"expires_hours", kPortalUnlockHours}};
    });
}

void set_pin(App& app, const Services& s) {
    app.post("/api/portal/auth/set-pin", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        Fields f(rq.body());
        const std::string pin = trim(f.text("pin", ""));
        const std::string old_pin = trim(f.text("old_pin", ""));
        f.done();
        // An admin passes without the clerk flag, yet the update below still touches the caller's
        // own row and no other.
        if (user.value("role", "") != "admin" && !s.user_can_portal_finance(user))
            throw HttpError(403, "无报账员权限，无法设置二次密码");
        // The length is taken after trimming, so "12" followed by two blanks counts as 2 and is
        // refused.
        if (u8_length(pin) < kPinMin) throw HttpError(400, "二次密码至少4位");
        if (const auto problem = auth::password_problem(pin)) throw HttpError(400, *problem);
        const std::string hash = stored_pin_hash(user);
        // The old PIN is asked for only when one is stored; a first PIN needs none.
        if (!hash.empty() && (old_pin.empty() || !s.verify_password(old_pin, hash)))
            throw HttpError(400, "请填写正确的原二次密码");
        const std::string new_hash = s.hash_password(pin);
        {
            auto block = s.db();
            block->execute("UPDATE users SET portal_pin_hash=%s WHERE id=%s", {new_hash, user["id"]});
        }
        s.write_log(user, "set_portal_pin", "user", user["id"], "设置二次密码");
        return Json{{"ok", true}};
    });
}

}  // namespace

Json require_portal_finance(const Services& s, const Request& rq) {
    Json user = s.current_user(rq);
    if (!s.user_can_portal_finance(user)) throw HttpError(403, "无报账员权限，不能使用Vamor账本/报账");
    // The account id goes into the check, so a token issued to another account does not open the
    // books.
    if (!s.verify_portal_unlock_token(rq.header(kPortalUnlockHeader), json_int(user["id"])))
        throw HttpError(403, "请先二次密码登录账本/报账");
    return user;
}

Json require_portal_write(const Services& s, const Request& rq) {
    // The finance gate runs first, so a viewer without an unlock token gets that gate's 403, not
    // the read-only one.
    Json user = require_portal_finance(s, rq);
    if (user.value("role", "") == "viewer") throw HttpError(403, "只读账号无写权限");
    return user;
}

void register_portal(App& app, const Services& s) {
    s.add_schema_step("portal_tables", ensure_portal_tables);
    auth_status(app, s);
    unlock(app, s);
    set_pin(app, s);
    register_ledger(app, s);
    register_reimbursements(app, s);
}

}  // namespace vamor::api
