#include "client/pages/households_residents/household_form.hpp"

#include <memory>
#include <tuple>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

constexpr int kColumns = 3;
constexpr int kWidth = FormColumns::kBesideEntryWidth;

void entries(FormColumns& columns, FieldMap& fields, const Labels& labels) {
    for (const auto& [key, label] : labels) entry(columns.next(), label, fields, key, kWidth);
}

tk::CheckBox check_box(FormColumns& columns, const std::string& text) {
    tk::CheckBox check(columns.next(kColumns), text, false, {}, "panel");
    check.widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 2})});
    return check;
}

// Details typed into a section whose box is not ticked: "yes" ticks the box so that they are saved,
// "no" leaves them out, "cancel" (or closing the question) goes back to the form.
std::string ask_untick(const tk::Widget& window, const std::string& section) {
    return tk::show_message(window.rt(), {.title = "确认",
                                          .text = "已填写" + section + "信息，但未勾选「" + section +
                                                  "」。\n是：勾选并一并保存\n否：不保存这些信息\n取消：返回修改",
                                          .icon = "question",
                                          .type = "yesnocancel",
                                          .parent = window.path()});
}

}  // namespace

HouseholdFormView household_form(MainPage& page) {
    HouseholdFormView v;
    v.shell = dialog_shell(page, "新增户籍户", "1190x560");
    // One grid of three fields to a row, each label beside its input, for the whole form: the
    // sections' inputs stand in the columns of the household's.
    FormColumns form(v.shell.box, kColumns, FormColumns::Labels::beside);
    entries(form, v.fields,
            {{"household_no", "户号"},
             {"head_name", "户主"},
             {"land_area", "户主耕地面积(亩)"},
             {"house_id", "房屋ID(可空)"},
             {"remark", "备注"}});
    const tk::Widget group_cell = form.next();
    field_label(group_cell, "所属村民小组");
    const tk::Widget holder = tk::min_box(group_cell, kWidth, 34);
    place_input(group_cell, holder);
    const tk::ComboBox group(holder, {kNoGroup}, true, 1);
    tk::fill_box(holder, group.widget(), group.text_need());
    v.fields["group"] = Field{group.widget()};

    section_title(form.next(kColumns), "专项身份（在户籍户中勾选）");
    const tk::CheckBox dibao = check_box(form, "低保户");
    entries(form, v.fields,
            {{"dibao_id_card", "身份证"},
             {"dibao_phone", "手机"},
             {"dibao_member_count", "保障人数"},
             {"dibao_category", "低保类别"},
             {"dibao_monthly_amount", "月保障金"},
             {"dibao_start_date", "开始日期"},
             {"dibao_address", "地址"}});
    const tk::CheckBox tekun = check_box(form, "特困户");
    entries(form, v.fields,
            {{"tekun_id_card", "身份证"},
             {"tekun_phone", "手机"},
             {"tekun_support_type", "供养方式(集中/分散)"},
             {"tekun_monthly_amount", "月救助金"},
             {"tekun_start_date", "开始日期"},
             {"tekun_address", "地址"}});
    v.dibao = dibao.widget();
    v.tekun = tekun.widget();

    // Choice text -> group id, filled when the choices arrive; a failed load leaves "未分组" alone.
    auto known = std::make_shared<std::map<std::string, std::int64_t>>();
    page.run_async([] { return api().get("/api/groups/options"); },
                   [combo = group, known](tk::Result<Json> r) {
                       if (!r.ok() || !combo.widget().exists()) return;
                       const Json& answer = r.value();
                       std::vector<std::string> choices{kNoGroup};
                       if (answer.contains("items") && answer["items"].is_array())
                           for (const Json& g : answer["items"]) {
                               const std::string label = group_choice(g);
                               if (g.contains("id") && g["id"].is_number_integer())
                                   (*known)[label] = g["id"].get<std::int64_t>();
                               choices.push_back(label);
                           }
                       combo.set_values(choices);
                       tk::widen_box(combo.widget(), combo.text_need());
                   });

    const auto fields = std::make_shared<FieldMap>(v.fields);
    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    v.save = primary_btn(v.shell.card, "保存", [&page, life = page.life(), shell = v.shell, fields, known, dibao, tekun, save] {
        if (!life.alive()) return;
        const Texts texts = field_texts(*fields);
        // Every typed field first, the sections' included: no question about a form that cannot be saved.
        try {
            household_body(texts, true, true, std::nullopt);
        } catch (const FormError&) {
            return show_form_failure(shell.window, std::current_exception(), *fields);
        }
        for (const auto& [check, prefix, section] :
             {std::tuple{dibao, "dibao_", "低保户"}, std::tuple{tekun, "tekun_", "特困户"}}) {
            if (check.checked() || !section_typed(texts, prefix)) continue;
            const std::string answer = ask_untick(shell.window, section);
            if (!life.alive() || !shell.window.exists()) return;
            if (answer == "yes")
                check.set(true);
            else if (answer != "no")
                return;
        }
        Json body;
        try {
            body = household_body(texts, dibao.checked(), tekun.checked(), group_id_for(texts.at("group"), *known));
        } catch (const std::exception&) {
            return show_form_failure(shell.window, std::current_exception(), *fields);
        }
        // The check and the save wait on a worker; the window goes on answering meanwhile.
        save_from_form(
            page, shell, *save,
            [body] {
                const std::string number = body["household_no"].get<std::string>();
                if (!number.empty()) {
                    const std::string duplicate =
                        household_duplicate_message(api().get("/api/check/household_no", {{"household_no", number}}));
                    if (!duplicate.empty()) throw FormError(duplicate, "household_no");
                }
                return api().post("/api/households", body);
            },
            [&page](const Json& created) {
                load_list_with_new(page, "households", created);
                for (const char* kind : {"dibao_households", "tekun_households"}) load_list(page, kind);
            },
            {.fields = *fields});
    });
    *save = v.save;
    return v;
}

}  // namespace vamor::client
