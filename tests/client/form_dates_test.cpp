// Every form that takes a typed date refuses one that is none before anything is sent, in the
// words of the one date rule and under the label the form shows.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/households_residents/family_benefit_rules.hpp"
#include "client/pages/households_residents/life_event_rules.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/households_residents/veteran_edit_rules.hpp"
#include "client/pages/village_affairs/grid_dispute_rules.hpp"
#include "client/pages/village_affairs/party_rules.hpp"
#include "client/pages/village_affairs/team_roster_rules.hpp"

namespace vamor::client {
namespace {

// A fixed day keeps the resident checks independent of the date on which the tests run.
const id_card::Ymd kToday{2026, 6, 1};

// Builds the least input that is otherwise acceptable, so that the date under test is what gets
// refused. The name is set after the texts are moved in and would replace one given there.
ResidentInput resident_with(Texts texts, bool party) {
    ResidentInput in;
    in.texts = std::move(texts);
    in.texts["name"] = "张三";
    in.is_party_member = party;
    // The list holds only the entry for no branch, with a null id, so a party member can be tested
    // without any branch existing.
    in.branches = {{kNoBranch, nullptr}};
    return in;
}

// The refusal is thrown while the request body is being built, and no client is involved, so a bad
// date is stopped before a request could exist.
TEST(FormDates, EveryFormRefusesADateThatIsNoneByItsLabel) {
    // The functions under test take different arguments. Wrapping each in a call without any lets
    // one table and one loop cover them; the returned body is dropped.
    struct Case {
        const char* form;
        std::function<void()> send;
        const char* refusal;
    };
    // In the household cases the flag for the section that holds the bad date is on. The pickers
    // pass a label with a hint in brackets, and the refusal shows it without the hint:
    // 认定日期(YYYY-MM-DD) becomes 认定日期. 2025, 2026 and 1990 are not leap years, so their 29 February
    // is refused as a day that doesn't exist.
    const Case cases[] = {
        {"household", [] { household_body({{"head_name", "王"}, {"dibao_start_date", "2026-13-45"}}, true, false, {}); },
         "低保开始日期无效：2026-13-45"},
        {"household", [] { household_body({{"head_name", "王"}, {"tekun_start_date", "2026-2-3"}}, false, true, {}); },
         "特困开始日期请按 YYYY-MM-DD 填写"},
        {"resident", [] { resident_body(resident_with({{"veteran_discharge_date", "2025-02-29"}}, false), kToday); },
         "退伍时间无效：2025-02-29"},
        {"resident", [] { resident_body(resident_with({{"party_join_date", "2026-02-30"}}, true), kToday); },
         "入党日期无效：2026-02-30"},
        {"resident picker",
         [] { resident_pick_body(Json::object(), {{"cert_date", "认定日期(YYYY-MM-DD)", "2026-04-31"}}, nullptr); },
         "认定日期无效：2026-04-31"},
        {"household picker",
         [] { household_pick_body(Json::object(), {{"start_date", "开始日期(YYYY-MM-DD)", "2026.01.02"}}); },
         "开始日期请按 YYYY-MM-DD 填写"},
        {"visit", [] { visit_body({{"visit_date", "2026-13-45"}}); }, "日期无效：2026-13-45"},
        {"visit", [] { visit_body({{"visit_date", "2026-06-01"}, {"next_follow_date", "2026-06-31"}}); },
         "下次跟进日期无效：2026-06-31"},
        {"dispute", [] { dispute_add_body({{"title", "t"}, {"occur_date", "2026-13-01"}}); }, "发生日期无效：2026-13-01"},
        {"dispute closed", [] { dispute_update_body(Json::object(), {{"close_date", "昨天"}}, "2026-06-01"); },
         "办结日期请按 YYYY-MM-DD 填写"},
        {"roster", [] { stationed_add_body({{"name", "李"}, {"term_end", "2026-02-29"}}); }, "任期止日期无效：2026-02-29"},
        {"party member", [] { party_member_edit_body(Json::object(), {{"join_date", "2026-00-01"}}, "", Json::array()); },
         "入党日期无效：2026-00-01"},
        {"party award", [] { party_award_body(nullptr, {{"award_date", "2026-09-31"}}, 2026); }, "表彰日期无效：2026-09-31"},
        {"party binding",
         [] { party_binding_body(Json::object(), {.branch_label = "", .branch_id = nullptr, .status = "", .join_date = "2026-11-31", .duty = ""}); },
         "入党日期无效：2026-11-31"},
        {"benefit", [] { benefit_body(1, {{"end_date", "2026-02-30"}}); }, "结束日期无效：2026-02-30"},
        {"veteran", [] { veteran_body(Json::object(), {{"enlist_date", "1990-02-29"}}); }, "入伍时间无效：1990-02-29"},
        {"ledger", [] { assistant::ledger_body("收入", {{"record_date", "2026-02-30"}}); }, "日期无效：2026-02-30"},
        {"reimbursement", [] { assistant::reimburse_body({{"occur_date", "昨天"}}); }, "发生日期请按 YYYY-MM-DD 填写"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        try {
            c.send();
            // Failing without stopping lets one run show every form that accepts a bad date.
            ADD_FAILURE() << c.refusal << " not raised";
        } catch (const FormError& e) {
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

// Unlike the optional dates of the other forms, an empty death date is itself a problem. The
// function returns its message instead of throwing, and an empty result means the date may be
// used.
TEST(FormDates, ADeathDateIsCheckedBeforeItsQuestion) {
    EXPECT_EQ(death_date_problem(""), "请填写去世日期");
    EXPECT_EQ(death_date_problem("2026-13-45"), "去世日期无效：2026-13-45");
    EXPECT_EQ(death_date_problem("2026-1-2"), "去世日期请按 YYYY-MM-DD 填写");
    EXPECT_FALSE(death_date_problem("2024-02-29"));
}

TEST(FormDates, RealDatesAndEmptyOnesGoOutAsTyped) {
    // Both sections are on but only one date is given; the missing one goes out as null, not as an
    // empty string or a refusal.
    const Json b = household_body({{"head_name", "王"}, {"dibao_start_date", "2024-02-29"}}, true, true, {});
    EXPECT_EQ(b["dibao_start_date"], "2024-02-29");
    EXPECT_TRUE(b["tekun_start_date"].is_null());
    // The first argument is the stored record, the second what was typed. The enlistment date was
    // not typed and keeps its stored value, while the typed word None counts as empty and is sent
    // as null.
    const Json v = veteran_body(Json{{"enlist_date", "1990-03-01"}}, {{"discharge_date", "None"}});
    EXPECT_EQ(v["enlist_date"], "1990-03-01");  // the stored date, untouched
    EXPECT_TRUE(v["discharge_date"].is_null());
}

}  // namespace
}  // namespace vamor::client
