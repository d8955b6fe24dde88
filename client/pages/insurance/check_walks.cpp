// Queries of the check page and what follows them: a capture is stored for the person whose number
// the page queried (or, for the clerk's own 查询 on the site, for the selected person when the
// number is theirs), that person alone is read back, and a running walk goes on 1200 ms later.
#include <algorithm>

#include "client/http_client.hpp"
#include "client/pages/insurance/check_page.hpp"
#include "client/pages/insurance/yibao_check.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

namespace yc = yibao_check;

constexpr int kNextDelayMs = 1200;
// Waited only when the site had to be opened first, between its opening and the first query.
constexpr int kAfterOpenDelayMs = 1800;
const char* const kReadOnly = "只读账号不能查询收录";

// Takes away what go_on would continue with. batch_total, batch_done and hh_mode stay, so the
// counts of the ended walk can still be read.
void end_walk(CheckState& s) {
    s.batch_remaining = 0;
    s.hh_queue.clear();
}

// Falls back to the id when the person is not in the roster.
std::string who(const CheckState& s, const std::string& rid) {
    const yc::RosterRow* row = s.roster->find(rid);
    return "「" + (row ? row->name : rid) + "」";
}

// Replaces the previous remark instead of adding to it; the part before the bar is kept as it
// stands and not counted anew.
void set_after_bar(CheckState& s, const std::string& text) {
    set_status_line(s, yc::status_base(status_line(s)) + "｜" + text);
}

// Any answer other than "yes" counts as a refusal.
bool ask(MainPage& page, const std::string& title, const std::string& text) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = "yesno", .parent = {}}) == "yes";
}

void open_next_pending(MainPage& page, const CheckPtr& s, bool from_start);
void open_next_hh(MainPage& page, const CheckPtr& s);

// May run from a timer after the site opened, so the row and the webview are looked up again here
// instead of being trusted from the time of the click.
void do_query_capture(MainPage& page, const CheckPtr& s, const std::string& rid) {
    const yc::RosterRow* row = s->roster->find(rid);
    if (!row) return end_walk(*s);
    if (!s->webview || !s->webview->alive()) {
        end_walk(*s);
        return check_message(page, "提示", "请先点「打开医保网站」并完成登录");
    }
    const std::string number = trim(row->id_card);
    // save_bundle takes the owner of the next capture from pending_rid, so it is set before the
    // query goes out, and each way out without a query takes it back.
    s->pending_rid = rid;
    s->refused_rid.reset();
    // refuse_failed shows this text first; a leftover would give the last person's reason for this
    // one.
    s->last_error.clear();
    try {
        // The handler holds the state weakly: the state holds the webview, and a strong pointer in
        // the webview's handler would keep both alive in a circle.
        s->webview->set_web_message_handler([&page, w = std::weak_ptr<CheckState>(s)](const Json& m) {
            if (auto s = w.lock()) on_web_message(page, s, m);
        });
        s->webview->enable_auto_capture(true);
        const Json answer = s->webview->query_and_capture(number);
        // An answer that is no object, or has no result, becomes "" here, which query_refusal
        // turns into 网页未应答.
        const std::string result = answer.is_object() ? value_text(answer.value("result", Json())) : std::string();
        if (const std::string refusal = yc::query_refusal(result); !refusal.empty()) {
            // Nothing was queried: no capture follows for this person. A site without the ID-card
            // field still hears from the script, whose error and failed capture are this refusal's.
            s->pending_rid.reset();
            if (trim(result) == "no_input") s->refused_rid = rid;
            end_walk(*s);
            return set_after_bar(*s, who(*s, rid) + "查询未开始：" + refusal);
        }
    } catch (const std::exception& e) {
        s->pending_rid.reset();
        end_walk(*s);
        return check_message(page, "查询失败", e.what(), "error");
    }
    set_after_bar(*s, who(*s, rid) + yc::phase_text(Json{{"phase", "waiting"}}));
}

// What the walk does after the person `rid` was stored with `counts`.
void go_on(MainPage& page, const CheckPtr& s, const std::string& rid, const Json& counts) {
    // Expects the roster row and the counters to be updated already. The household queue is asked
    // before the batch, and either continues only while no stop was requested; otherwise the
    // closing text is written.
    const yc::RosterRow* row = s->roster->find(rid);
    const std::string name = row ? row->name : rid;
    const std::string base = yc::roster_summary(*s->roster);
    const std::string batch_tip =
        s->batch_total > 0 ? " · 本批 " + std::to_string(s->batch_done) + "/" + std::to_string(s->batch_total) : "";
    const std::string st_tip = row && row->status == kStatusNone ? "查无" : "已收录";
    const auto count = [&](const char* key) {
        // Counts that are missing or no number show as 0.
        const Json v = counts.is_object() ? counts.value(key, Json(0)) : Json(0);
        return std::to_string(v.is_number() ? v.get<std::int64_t>() : 0);
    };
    const std::string c1 = count("insure"), c2 = count("resident_fee"), c3 = count("national_insure");
    const auto later = [&](auto next) { page.rt().ui().after(kNextDelayMs, next, page.life()); };
    // The current person has left the queue already: after the first of three the line says 1/3
    // done and 2 remaining.
    if (!s->hh_queue.empty() && !s->batch_stop) {
        set_status_line(*s, base + "｜已覆盖「" + name + "」" + batch_tip + "，本户剩余 " + std::to_string(s->hh_queue.size()) + " 人…");
        return later([&page, s] { open_next_hh(page, s); });
    }
    if (s->batch_remaining > 0 && !s->batch_stop) {
        set_status_line(*s, base + "｜" + st_tip + "「" + name + "」参保" + c1 + "·缴费" + c2 + "·全国" + c3 + batch_tip + "，继续下一位…");
        return later([&page, s] { open_next_pending(page, s, false); });
    }
    s->batch_remaining = 0;
    // Later tests override earlier ones. A single query outside a batch has no total and says 停住;
    // a stop replaces that, but a household whose last member is done counts as complete even if a
    // stop came during that member.
    std::string more = s->batch_total > 0 ? "（本批完成）" : "（停住）";
    if (s->batch_stop) more = "（已停止）";
    if (s->hh_mode && s->hh_queue.empty() && s->batch_total > 0 && s->batch_done >= s->batch_total) more = "（本户覆盖完成）";
    set_status_line(*s, base + "｜" + st_tip + "「" + name + "」参保" + c1 + "行·缴费" + c2 + "行·全国" + c3 + "行" + more + batch_tip);
}

// A capture that was not stored ends the running walk and says whose query failed and why.
void refuse_failed(CheckState& s, const std::string& rid, const Json& bundle) {
    end_walk(s);
    // The script's own message comes first, then the reason in the bundle, then the general text.
    std::string why = s.last_error;
    if (why.empty()) why = bundle.value("keep_existing", false) ? "网页已有该人数据，保留原收录" : "查询未完成";
    set_after_bar(s, who(s, rid) + "查询失败：" + why + "，未收录");
}

// What the worker hands back to the UI: the save's answer, and apart from it the read-back, which
// may fail although the capture was stored.
struct Stored {
    Json answer;
    Json person;  // the person as the store lists it now; null when that read failed
};

}  // namespace

// The entry of both walks: queries at once when the site is open, else opens it and queries from
// the callback. A person without a number ends the walk, so the walks pick only people who have
// one.
void start_query_capture(MainPage& page, const CheckPtr& s, const std::string& rid) {
    const yc::RosterRow* row = s->roster->find(rid);
    if (!row) return;
    const std::string number = trim(row->id_card);
    if (number.empty()) {
        end_walk(*s);
        return check_message(page, "提示", "无身份证号");
    }
    // Remembered so that save_bundle can fall back on this person when a capture comes with nobody
    // pending and nobody selected.
    s->current_rid = rid;
    if (s->webview && s->webview->alive()) return do_query_capture(page, s, rid);
    // number and name are copied, since the row may be replaced in the roster, and its pointer
    // with it, while the site opens.
    open_site(page, s, [&page, s, rid, number, name = row->name](bool ok) {
        if (!ok) {
            end_walk(*s);
            try {
                // Append adds to what the clipboard holds, so it is cleared first; "--" ends the
                // options, so the number is taken as data. A clipboard error is ignored, as the
                // walk has ended anyway and the line below shows the number too.
                page.rt().call({"clipboard", "clear"});
                page.rt().call({"clipboard", "append", "--", number});
            } catch (const std::exception&) {
            }
            // open_site has boxed why the site did not open: the line says what was kept for the clerk.
            return set_status_line(*s, yc::status_base(status_line(*s)) + "｜内嵌未就绪，已复制身份证：" + name + " " + number +
                                           "，请先点「打开医保网站」登录后，再点「开始自动查询」");
        }
        page.rt().ui().after(kAfterOpenDelayMs, [&page, s, rid] { do_query_capture(page, s, rid); }, page.life());
    });
}

// Checks run from whose capture it is, over whether it is usable, to whether it may be stored.
// Each way out counts the bundle as handled once; one that goes to the worker is counted when its
// result comes back, so a new exit needs its own handled().
void save_bundle(MainPage& page, const CheckPtr& s, const Json& bundle) {
    const auto handled = [s] { ++s->bundles_handled; };
    if (!s->pending_rid && s->refused_rid) {
        // The failed capture of a query that did not start: the status line has said so already.
        const bool echo = bundle.is_object() && bundle.value("query_failed", false);
        // Cleared whether or not this bundle is the echo, so that at most one failed capture is
        // swallowed and a later one is reported.
        s->refused_rid.reset();
        if (echo) return handled();
    }
    // Copied before the reset: pending_rid serves a single capture, and a second one must not be
    // stored for the same person unchecked. from_page remembers which kind this was for the number
    // check below.
    std::optional<std::string> rid = s->pending_rid;
    const bool from_page = rid.has_value();
    s->pending_rid.reset();
    if (!rid) {
        // Nobody was pending, so the clerk queried on the site: the selected person is taken, else
        // the last one queried if still in the roster.
        rid = selected_rid(*s);
        if (!rid && s->roster->find(s->current_rid)) rid = s->current_rid;
    }
    if (!bundle.is_object()) return handled();
    // Turned away before the pages are looked at, so an incomplete capture never replaces a stored
    // result.
    if (bundle.value("query_failed", false) || bundle.value("keep_existing", false)) {
        if (rid) refuse_failed(*s, *rid, bundle);
        else end_walk(*s);
        return handled();
    }
    const auto pages = bundle.find("pages");
    // Each page must be an array. A pages object without entries passes, so a capture that found
    // nothing can still be stored.
    const bool pages_ok = pages != bundle.end() && pages->is_object() &&
                          std::all_of(pages->begin(), pages->end(), [](const Json& v) { return v.is_array(); });
    if (!pages_ok) {
        end_walk(*s);
        if (rid) set_after_bar(*s, who(*s, *rid) + "收到的查询结果格式不正确，未收录");
        return handled();
    }
    const yc::RosterRow* row = rid ? s->roster->find(*rid) : nullptr;
    if (!row) {
        handled();
        return check_message(page, "提示", "请先选中左侧人员，或点「开始自动查询」");
    }
    // Asked here too, because a capture from the clerk's own query does not pass through the start
    // functions that check it.
    if (!page.can_write) {
        end_walk(*s);
        handled();
        return check_message(page, "提示", kReadOnly);
    }
    const std::string number = trim(row->id_card);
    if (number.empty()) {
        handled();
        return check_message(page, "提示", "当前人无身份证号");
    }
    // The clerk's own 查询: only a number that is the selected person's is stored for them.
    if (!from_page && yc::number_key(string_at(bundle, "id_card")) != yc::number_key(number)) {
        handled();
        return check_message(page, "提示", "查询的身份证号与选中人员不符，未收录");
    }
    if (page.session_ended()) {
        // The session has ended (its box is up): nothing can be stored with it any more.
        end_walk(*s);
        handled();
        return set_after_bar(*s, who(*s, *rid) + "未收录：登录已失效");
    }
    // Copies all the worker needs, so it touches neither the roster nor the row while the UI may
    // be changing them.
    yc::CaptureBundle capture{.resident_id = row->id, .name = row->name, .id_card = number, .group_name = row->group_name,
                              .phone = row->phone, .pages = *pages};
    // The answer reaches the status line while the page is there, also when the session ends
    // meanwhile: the line then says the capture was not recorded instead of keeping what the site said.
    page.rt().ui().run_async(
        [capture = std::move(capture)] {
            Stored out;
            // An error here reaches the callback as a failed result. The read-back has its own
            // try, so that its failure does not make a stored capture look unsaved.
            out.answer = yc::save_capture_bundle(api(), capture);
            try {
                const Json stored_id = out.answer.value("person_id", Json());
                // The search by number may list several persons; the id from the save's answer
                // picks the right one.
                for (const auto& p : yc::list_persons(api(), {.q = capture.id_card, .resident_id = {}, .light = false}))
                    if (p.value("id", Json()) == stored_id) out.person = p;
                // Tells a read that worked but did not list the person (an empty object) from one
                // that failed (null).
                if (out.person.is_null()) out.person = Json::object();
            } catch (const std::exception&) {
            }
            return out;
        },
        [&page, s, rid = *rid, handled](tk::Result<Stored> r) {
            // Counted first, so that every outcome below is covered.
            handled();
            if (!r.ok()) {
                end_walk(*s);
                // An ended session has said so in its own box, the last one.
                if (page.session_ended()) return set_after_bar(*s, who(*s, rid) + "未收录：" + zh_err(r.error()));
                set_after_bar(*s, who(*s, rid) + "收录失败");
                return check_message(page, "收录失败", zh_err(r.error()), "error");
            }
            // Done before the row is updated: the stored result still appears, but go_on finds
            // nothing to continue.
            if (page.session_ended()) end_walk(*s);  // stored, but nobody follows in an ended session
            const yc::RosterRow* found = s->roster->find(rid);
            if (!found) return;
            // Roster rows are constant and shared with snapshots, so a copy is changed and put
            // back in their place.
            yc::RosterRow row = *found;
            const Stored& stored = r.value();
            const std::string answered = trim(string_at(stored.answer, "status"));
            const Json answered_id = stored.answer.value("person_id", Json());
            if (stored.person.is_object() && !stored.person.empty()) {
                yc::apply_stored(row, stored.person);
                // The save's answer is the last word on the status, also over the one apply_stored
                // has just set.
                if (!answered.empty()) row.status = answered;
            } else {
                // Without a person to read from, only the status changes; the summary fields keep
                // what the row had.
                row.status = answered.empty() ? std::string(kStatusStored) : answered;
            }
            if (!row.db_person_id && answered_id.is_number_integer()) row.db_person_id = answered_id.get<std::int64_t>();
            persist_prefs(page, *s);
            put_roster_row(*s, std::move(row));
            select_roster_row(*s, rid);
            // Counted before go_on, which reads both numbers. A household walk runs with
            // batch_remaining at 0, and the test keeps it from going below.
            ++s->batch_done;
            if (s->batch_remaining > 0) --s->batch_remaining;
            go_on(page, s, rid, stored.answer.value("counts", Json::object()));
        },
        s->summary.life());
}

namespace {

// Searches from the top each time instead of keeping a position, so rows that changed meanwhile
// are seen. It moves on because a stored person is no longer 待查, and batch_remaining bounds it in
// any case.
void open_next_pending(MainPage& page, const CheckPtr& s, bool from_start) {
    // Asked again because a stop may have come during the delay between two persons.
    if (s->batch_stop) {
        s->batch_remaining = 0;
        return;
    }
    if (s->batch_remaining <= 0) return;
    // A resident without an ID card is listed but never queried.
    const auto& rows = s->roster->rows();
    const auto it = std::find_if(rows.begin(), rows.end(), [](const yc::Roster::RowPtr& row) {
        return (row->status.empty() || row->status == kStatusPending) && !trim(row->id_card).empty();
    });
    if (it == rows.end()) {
        s->batch_remaining = 0;
        // A box at the start, where the clerk has just clicked; later only a remark, with the
        // number really done, which may be below the batch size.
        if (from_start) return check_message(page, "完成", "没有「待查」记录了", "info");
        return set_after_bar(*s, "待查已空，本批实际完成 " + std::to_string(s->batch_done) + " 人");
    }
    // Copied out, because the iterator points into the roster's own list, which the calls below
    // may change.
    const std::string rid = (*it)->id;
    select_roster_row(*s, rid);
    start_query_capture(page, s, rid);
}

void open_next_hh(MainPage& page, const CheckPtr& s) {
    if (s->batch_stop) {
        s->hh_queue.clear();
        return;
    }
    while (!s->hh_queue.empty()) {
        const std::string rid = s->hh_queue.front();
        // Taken out before the query, so the queue's size is the number still to come, as go_on
        // reports it.
        s->hh_queue.pop_front();
        const yc::RosterRow* row = s->roster->find(rid);
        if (!row || trim(row->id_card).empty()) continue;  // never queried without an ID card
        select_roster_row(*s, rid);
        return start_query_capture(page, s, rid);
    }
    // Reached when the queue is empty on entry or its last entries were skipped; after a stored
    // last member go_on writes the closing text. Skipped members are not counted as done.
    set_status_line(*s, "本户覆盖查询完成 " + std::to_string(s->batch_done) + "/" + std::to_string(s->batch_total));
}

// The members of household `hid`: its dossier, else `roster_members` (the roster's rows of it).
std::vector<yc::Member> household_members(const std::string& hid, std::vector<yc::Member> roster_members) {
    // Runs on a worker, which is why the roster's rows come in by value. A failed request, a
    // dossier without members and one whose members have no ids all lead to the same fallback.
    std::vector<yc::Member> members;
    try {
        const Json dossier = api().get("/api/households/" + percent_encode(hid) + "/dossier", {{"online", "true"}, {"lite", "true"}});
        if (dossier.is_object() && dossier.contains("members") && dossier["members"].is_array())
            for (const auto& m : dossier["members"])
                if (auto member = yc::member_of(m)) members.push_back(std::move(*member));
    } catch (const std::exception&) {
    }
    if (members.empty()) members = std::move(roster_members);
    // Both sources pass through the same ordering, so the walk starts at 户主 and queries nobody
    // twice whichever was used.
    return yc::order_members(std::move(members));
}

}  // namespace

void start_auto_batch(MainPage& page, const CheckPtr& s) {
    if (!page.can_write) return check_message(page, "提示", kReadOnly);
    if (s->roster->empty()) return check_message(page, "提示", "请先「加载名单」");
    // Without the choice widget the text is "", which reads as a batch of 1.
    const std::int64_t n = yc::batch_size_of(s->batch ? s->batch->value() : "");
    if (n > 10 && !ask(page, "确认",
                       "本批将自动查询 " + std::to_string(n) +
                           " 人。\n\n一次查询过多容易触发风控导致账号被封，建议每批不超过 10 人。\n是否仍要继续？"))
        return;
    persist_prefs(page, *s);
    s->batch_stop = false;
    // go_on asks the household queue first, so one left from a stopped walk would take over this
    // batch after its first person.
    s->hh_queue.clear();
    s->hh_mode = false;
    s->batch_total = n;
    s->batch_done = 0;
    // The counters must be set before open_next_pending, which returns at once when nothing
    // remains.
    s->batch_remaining = n;
    std::string base = yc::status_base(status_line(*s));
    if (base.empty()) base = "医保核对";
    set_status_line(*s, base + "｜开始自动查询，本批最多 " + std::to_string(n) + " 人");
    open_next_pending(page, s, true);
}

void query_household_overwrite(MainPage& page, const CheckPtr& s) {
    if (!page.can_write) return check_message(page, "提示", kReadOnly);
    const auto rid = selected_rid(*s);
    const yc::RosterRow* row = rid ? s->roster->find(*rid) : nullptr;
    if (!row) return check_message(page, "提示", "请先选中本户任一人，将从本户第一人起整户查询并覆盖");
    // Trimmed because roster_members compares it with trimmed ids; "0" is treated like no
    // household.
    const std::string hid = trim(row->household_id);
    if (hid.empty() || hid == "0") return check_message(page, "提示", "选中人员没有关联户籍户，无法整户查询");
    // The fallback is gathered here, before the worker starts, so that the worker does not read
    // the roster.
    page.run_async([hid, fallback = yc::roster_members(*s->roster, hid)]() mutable {
                       return household_members(hid, std::move(fallback));
                   },
                   [&page, s, hid, group = row->group_name](tk::Result<std::vector<yc::Member>> r) {
                       // An error becomes an empty list and ends in the same message as a
                       // household without members.
                       const std::vector<yc::Member> members = r.ok() ? r.value() : std::vector<yc::Member>{};
                       // Members outside the searched roster join it, so that each can be selected.
                       for (const auto& m : members) {
                           // A member already listed keeps the row with its stored result; only
                           // the others are added, with the default status 待查.
                           if (s->roster->find(m.id)) continue;
                           yc::RosterRow added;
                           added.id = m.id;
                           added.household_id = hid;
                           added.name = m.name;
                           added.id_card = m.id_card;
                           added.phone = m.phone;
                           added.relation = m.relation;
                           added.sort_order = m.sort_order;
                           added.group_name = group;
                           added.note = "本户重查";
                           put_roster_row(*s, std::move(added));
                       }
                       if (members.empty()) return check_message(page, "提示", "未找到本户成员");
                       // The members have joined the roster by now and stay there if the clerk
                       // declines; the walk's state is touched only after the yes.
                       if (!tk::ask_to_destroy(page.rt(), {.title = "确认覆盖", .text = yc::household_confirm_text(members),
                                                           .icon = "question", .parent = {}}))
                           return;
                       s->batch_stop = false;
                       s->hh_mode = true;
                       s->hh_queue.clear();
                       // A member without an ID card is never queried: the walk counts the others.
                       for (const auto& m : members)
                           if (!trim(m.id_card).empty()) s->hh_queue.push_back(m.id);
                       // Taken from the queue, not from the members: of four with one lacking an
                       // ID card, the line starts at 0/3.
                       s->batch_total = static_cast<std::int64_t>(s->hh_queue.size());
                       s->batch_done = 0;
                       // Keeps go_on from passing into a batch of pending residents once the
                       // household is done.
                       s->batch_remaining = 0;
                       set_status_line(*s, "本户覆盖查询 0/" + std::to_string(s->batch_total) + "（从头）");
                       open_next_hh(page, s);
                   });
}

void stop_auto_batch(CheckState& s) {
    // The flag stays set until the next start. hh_queue is left alone, since go_on and
    // open_next_hh check the flag themselves; a capture under way is still stored.
    s.batch_stop = true;
    s.batch_remaining = 0;
    set_after_bar(s, "已请求停止（当前人收完后不再下一位）");
}

}  // namespace vamor::client
