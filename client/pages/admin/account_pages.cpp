/*
 * Builds the operation log page and the accounts page, and runs the dialogs that change an
 * account. Each register function makes one shared state object and stores two callbacks on the
 * main page: a builder, which creates the toolbar and the table, and a loader, which fills that
 * table from the service. The builder puts the tree and the filter widgets into the state, and the
 * loader and the buttons read them from there. Account actions start from the selected row, send
 * their request in the background, and reload the list or show a message when it succeeds.
 */
#include "client/pages/admin/account_pages.hpp"

#include <memory>
#include <set>

#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/admin/admin_parts.hpp"
#include "client/pages/admin/admin_rules.hpp"
#include "client/pages/admin/portal_gate.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "common/text.hpp"

namespace vamor::client::admin {
namespace {

// Held by shared_ptr in the builder, the loader and the button's callback, so it lives as long as
// any of them. The two widgets are optional because this state is made at registration, before
// there is a parent to create them in.
struct LogsPage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> action;
};

// The toolbar buttons reach the selection and the loaded records through this, by way of
// selected_user.
struct UsersPage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
};

void load_logs(MainPage& page, const std::shared_ptr<LogsPage>& s) {
    // The loader can be called before the builder has created the search box and the action
    // filter. There is no filter to read then, so no request is made.
    if (!s->search || !s->action) return;
    load_table(page, s->table, "op_logs", "/api/op_logs", log_query(s->search->value(), s->action->value()),
               [](const Json& item) { return tk::Row{.values = log_row(item), .tags = {}, .id = {}}; });
}

// The cadre choices as the service lists them now; with `unbound_only` without cadres that an
// account is bound to. Runs on a worker; failures leave fewer choices, never an error.
std::vector<CadreChoice> fetch_cadre_choices(bool unbound_only) {
    // The try block sits inside the loop, so a failed request for one team costs only that team's
    // members and the remaining teams are still asked.
    std::vector<Json> members;
    for (const char* team : {"committee", "stationed", "finance", "grid"}) {
        try {
            const Json answer = api().get("/api/committee_members", {{"team_type", team},
                                                                     {"current_only", "true"},
                                                                     {"page", "1"},
                                                                     {"page_size", "200"},
                                                                     {"online", "true"}});
            for (const Json& m : answer.value("items", Json::array())) members.push_back(m);
        } catch (const std::exception&) {
        }
    }
    // Stays empty when `unbound_only` is false, so the binding dialog can still offer a cadre who
    // already belongs to an account, including the one being edited.
    std::set<std::int64_t> bound;
    if (unbound_only) {
        try {
            for (const Json& u : api().get("/api/users").value("items", Json::array())) {
                const Json id = u.value("committee_member_id", Json());
                // An account without a binding has no integer here, whether the key is absent or
                // null, and adds nothing to the set.
                if (id.is_number_integer()) bound.insert(id.get<std::int64_t>());
            }
        } catch (const std::exception&) {
        }
    }
    return cadre_choices(members, bound);
}

std::vector<std::string> labels_of(const std::vector<CadreChoice>& choices) {
    std::vector<std::string> out;
    for (const CadreChoice& c : choices) out.push_back(c.label);
    return out;
}

// The id is turned into text first, so this works for a numeric id as well as for the string id
// that selected_user can fall back to.
std::string id_path(const Json& user) { return "/api/users/" + percent_encode(value_text(user.value("id", Json()))); }

// `choices` must not be empty, because its first label is the preselected cadre. The fields, the
// button and the choices are held by shared_ptr, since the callbacks use them after this function
// has returned.
void add_user_dialog(MainPage& page, std::vector<CadreChoice> choices) {
    const DialogShell shell = dialog_shell(page, "新建账号", "680x600");
    auto fields = std::make_shared<FieldMap>();
    FormColumns columns(shell.box);
    constexpr int width = FormColumns::kEntryWidth;
    entry(columns.next(), "账号*", *fields, "username", width);
    masked_entry(columns.next(), "密码*(至少6位)", *fields, "password", width);
    entry(columns.next(), "显示名", *fields, "display_name", width);
    std::vector<std::string> roles;
    for (const RoleChoice& c : ROLE_CHOICES()) roles.push_back(c.label);
    choice(columns.next(), "角色*", *fields, "role", roles, "录入员", width);
    hint(shell.box, "管理员：全部权限\u3000录入员：可增删改\u3000只读：仅查看");
    const auto labels = labels_of(choices);
    choice(shell.box, "绑定村干部", *fields, "cadre", labels, labels.front());
    // A list of at most one entry is treated as having no cadre to offer, and the hint then says
    // where to register them.
    hint(shell.box,
         choices.size() <= 1 ? "请先在「村情管理」登记村委/驻村/理财/网格员，再在此绑定；未填显示名时自动用干部姓名"
                             : "可选：关联村情管理中的村委/驻村/理财/网格员；未填显示名时自动用干部姓名",
         12, {}, 580);
    // Picking a cadre fills in the display name only while that field is blank, so a name typed by
    // hand is kept. A name filled in by an earlier pick counts as typed too.
    fields->at("cadre").widget.bind("<<ComboboxSelected>>", [fields](const std::vector<std::string>&) {
        const std::string chosen = fields->at("cadre").text();
        if (chosen == "（不绑定）" || !trim(fields->at("display_name").text()).empty()) return;
        fields->at("display_name").set(cadre_name_of(chosen));
    });
    const tk::CheckBox clerk = check(shell.box, "报账员（可见Vamor账本/报账）", false);
    masked_entry(shell.box, "二次密码*(报账员至少4位)", *fields, "pin", 420);
    // The move has to come after the labels were copied out and the hint has read the size. The
    // click handler needs this list to turn the chosen label back into an id.
    auto kept = std::make_shared<std::vector<CadreChoice>>(std::move(choices));
    // The callback needs the button it belongs to, which does not exist until primary_btn returns.
    // An empty widget is therefore allocated first, captured by pointer, and filled by the
    // assignment below. The other dialogs here do the same.
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "创建", [&page, shell, button, fields, clerk, kept] {
        const std::string role = role_cn_to_en(fields->at("role").text());
        // The label shown in the form is translated to the service's role code, and anything but
        // these three codes ends the handler before a request is made.
        if (role != "admin" && role != "staff" && role != "viewer") return show_failure(shell.window, "请选择角色");
        Json body{{"username", field_text(*fields, "username")},
                  {"password", field_text(*fields, "password")},
                  {"display_name", field_text(*fields, "display_name")},
                  {"role", role},
                  {"is_reimburse_clerk", clerk.checked()}};
        // Without a cadre the key is left out, as a new account has no binding to clear. The
        // binding dialog sends an explicit null instead.
        if (const auto cadre = cadre_id_of(*kept, fields->at("cadre").text())) body["committee_member_id"] = *cadre;
        const std::string pin = field_text(*fields, "pin");
        // With the clerk box ticked an empty second password counts 0 and is refused here. Without
        // the tick it is optional, and an empty one is left out of the body.
        if (clerk.checked() && u8_length(pin) < 4) return show_failure(shell.window, "报账员必须设置二次密码（至少4位）");
        if (!pin.empty()) body["portal_pin"] = pin;
        // The body is complete by now and captured by copy, so the request itself reads no
        // widgets. The service's answer goes to the list, which is loaded with the new account.
        save_from_form(page, shell, *button, [body] { return api().post("/api/users", body); },
                       [&page](const Json& answer) { load_list_with_new(page, "users", answer); });
    });
}

// Preselects the account's present binding and saves the chosen one. `choices` needs at least one
// entry here too, and `reload` runs only after a successful save.
void edit_user_cadre_bind(MainPage& page, const Json& user, std::vector<CadreChoice> choices, std::function<void()> reload) {
    const DialogShell shell = dialog_shell(page, "绑定村干部 · " + string_at(user, "username"), "480x280");
    hint(shell.box, "将账号关联到在任村干部（村委/驻村/理财/网格员）", 12, color("ink2"));
    const Json bound = user.value("committee_member_id", Json());
    std::string preset = choices.front().label;
    if (bound.is_number_integer()) {
        const std::int64_t id = bound.get<std::int64_t>();
        preset = "（不绑定）";
        bool listed = false;
        for (const CadreChoice& c : choices)
            if (c.id == id) {
                preset = c.label;
                listed = true;
            }
        // The bound cadre can be absent from the list, for example when the fetch failed and only
        // the unbound entry is there. Adding them under their own id means that saving without
        // touching the choice keeps the binding.
        if (!listed) {
            std::string label = trim(string_at(user, "cadre_label"));
            // An account bound to id 42 with a blank label gets the entry 干部#42.
            if (label.empty()) label = "干部#" + std::to_string(id);
            choices.push_back({label, id});
            preset = label;
        }
    }
    auto fields = std::make_shared<FieldMap>();
    choice(shell.box, "村干部", *fields, "cadre", labels_of(choices), preset);
    // Taken after the absent cadre was appended, so that the handler can find the id for that
    // label as well.
    auto kept = std::make_shared<std::vector<CadreChoice>>(std::move(choices));
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, shell, button, fields, kept, reload, path = id_path(user)] {
        const auto id = cadre_id_of(*kept, fields->at("cadre").text());
        const Json body{{"committee_member_id", id ? Json(*id) : Json(nullptr)}};
        save_from_form(page, shell, *button, [path, body] { return api().put(path, body); },
                       [&page, reload](const Json&) {
                           reload();
                           page_message(page, "完成", "绑定已保存");
                       });
    });
}

void toggle_user_status(MainPage& page, const Json& user, std::function<void()> reload) {
    // The new state is worked out from the record as last loaded. Text 1 turns into 0; everything
    // else, a record without a status included, turns into 1.
    const bool enabled = value_text(user.value("status", Json())) == "1";
    const Json body{{"status", enabled ? 0 : 1}};
    page.run_async([path = id_path(user), body] { return api().put(path, body); },
                   [&page, reload](tk::Result<Json> r) {
                       if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
                       reload();
                   });
}

void reset_user_password(MainPage& page, const Json& user) {
    const DialogShell shell = dialog_shell(page, "重置密码", "420x260");
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "新密码(至少6位)", *fields, "password", 360);
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, shell, button, fields, path = id_path(user)] {
        const std::string password = field_text(*fields, "password");
        // Five characters are refused before any request is made, six go through.
        if (u8_length(password) < 6) return show_failure(shell.window, "密码至少6位");
        save_from_form(page, shell, *button, [path, password] { return api().put(path, Json{{"password", password}}); },
                       [&page](const Json&) { page_message(page, "完成", "密码已重置"); });
    });
}

// Fetches the cadre choices on a worker, then opens `open(choices)` on the Tk thread.
void with_cadre_choices(MainPage& page, bool unbound_only, std::function<void(std::vector<CadreChoice>)> open) {
    page.run_async([unbound_only] { return fetch_cadre_choices(unbound_only); },
                   [open = std::move(open)](tk::Result<std::vector<CadreChoice>> r) {
                       // When the whole fetch fails the dialog still opens, with the unbound entry
                       // alone. The list must have that entry because both dialogs read
                       // choices.front().
                       open(r.ok() ? std::move(r.value()) : std::vector<CadreChoice>{{"（不绑定）", std::nullopt}});
                   });
}

void load_users(MainPage& page, const std::shared_ptr<UsersPage>& s) {
    // The account id becomes the row's identifier, which the tree gives back as the selection and
    // selected_user compares with the records. Log rows leave theirs empty, as nothing here looks
    // them up.
    load_table(page, s->table, "users", "/api/users", {},
               [](const Json& item) {
                   return tk::Row{.values = user_row(item), .tags = {}, .id = value_text(item.value("id", Json()))};
               },
               [&page](const Json& items) { page.last_items["users"] = items; });
}

// The record of the selected account; none after "提示" "请先选择账号".
std::optional<Json> selected_user(MainPage& page, const UsersPage& s) {
    // Before the page is built there is no tree, which counts as no selection. With several rows
    // selected, the first one is used.
    const auto chosen = s.table->tree ? s.table->tree->selection() : std::vector<std::string>{};
    if (chosen.empty()) {
        page_message(page, "提示", "请先选择账号");
        return std::nullopt;
    }
    for (const Json& item : s.table->items)
        if (value_text(item.value("id", Json())) == chosen.front()) return item;
    // A selected row may have no record among the loaded items. Its id alone is then returned,
    // which is enough for the request path: "42" becomes the number 42, while "abc" makes stoll
    // throw and stays a string.
    try {
        return Json{{"id", std::stoll(chosen.front())}};
    } catch (const std::exception&) {
        return Json{{"id", chosen.front()}};
    }
}

}  // namespace

void register_logs_page(MainPage& page) {
    auto s = std::make_shared<LogsPage>();
    // `s` is captured by value, so the state outlives this function; `page` is captured by
    // reference and must outlive its own callbacks.
    page.builders["op_logs"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(parent,
                                                {text_column("created_at", "时间", 140, true), text_column("username", "操作人", 140),
                                                 text_column("action", "动作", 140), text_column("target_type", "对象类型", 140),
                                                 text_column("target_id", "对象ID", 140), text_column("detail", "详情", 280)},
                                                18);
        s->table->tree = parts.tree;
        s->search = bar_search(parts.bar, 220, "搜索用户/对象/详情");
        page.search_fields["op_logs"] = s->search->widget();
        s->action = bar_choice(parts.bar, LOG_ACTIONS(), 120, {}, true);
        s->action->set(kAllActions);
        parts.bar.add(list_button(parts.bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, s] { load_logs(page, s); }));
    };
    page.loaders["op_logs"] = [&page, s] { load_logs(page, s); };
}

void register_users_page(MainPage& page) {
    auto s = std::make_shared<UsersPage>();
    page.builders["users"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(
            parent,
            {text_column("id", "编号", 100), text_column("username", "账号", 100), text_column("display_name", "姓名", 140),
             text_column("role", "角色", 100), text_column("cadre", "绑定村干部", 140), text_column("clerk", "报账员", 100),
             text_column("pin", "二次密码", 100), text_column("status", "状态", 100),
             text_column("created_at", "创建时间", 140, true)},
            18);
        s->table->tree = parts.tree;
        // Building the page again replaces the stored tree, where a plain insert would keep the
        // old one.
        page.record_tables.insert_or_assign("users", parts.tree);
        parts.bar.add(list_button(parts.bar.widget(), "刷新", ListButtonStyle::soft, 70, [&page, s] { load_users(page, s); }));
        // Captures by reference because it is called only while the builder runs. The callbacks
        // handed to it run later and therefore hold their own copies of `s` and `reload`.
        const auto right = [&](const char* text, ListButtonStyle style, int width, std::function<void()> fn) {
            parts.bar.add(list_button(parts.bar.widget(), text, style, width, std::move(fn)), tk::FlowRow::Side::right);
        };
        const auto reload = [&page, s] { load_users(page, s); };
        // A new account is offered unbound cadres only, so the fetch also reads the accounts.
        right("新建账号", ListButtonStyle::dark, 100, [&page] {
            with_cadre_choices(page, true, [&page](std::vector<CadreChoice> c) { add_user_dialog(page, std::move(c)); });
        });
        right("重置密码", ListButtonStyle::soft, 90, [&page, s] {
            if (const auto user = selected_user(page, *s)) reset_user_password(page, *user);
        });
        right("启停切换", ListButtonStyle::soft, 90, [&page, s, reload] {
            if (const auto user = selected_user(page, *s)) toggle_user_status(page, *user, reload);
        });
        right("报账权限", ListButtonStyle::soft, 90, [&page, s, reload] {
            if (const auto user = selected_user(page, *s)) edit_user_portal_finance(page, *user, reload);
        });
        right("绑定村干部", ListButtonStyle::soft, 100, [&page, s, reload] {
            const auto user = selected_user(page, *s);
            if (!user) return;
            // The record is copied into the callback, so the dialog opens for the account that was
            // selected at the click, even if the selection changes during the fetch.
            with_cadre_choices(page, false, [&page, user = *user, reload](std::vector<CadreChoice> c) {
                edit_user_cadre_bind(page, user, std::move(c), reload);
            });
        });
    };
    page.loaders["users"] = [&page, s] { load_users(page, s); };
}

}  // namespace vamor::client::admin
