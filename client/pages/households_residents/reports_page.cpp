/*
 * Builds the reports page and exports its spreadsheets. Each button ends in download(), which
 * settles the target file first, then fetches the bytes and writes them through page.run_async,
 * and reports the result in a second callback. The population form is shared between the builder
 * and its button, so its inputs are read at the click. Its choices are turned into parameters
 * before a file name is asked for, so a bad year does not lead to a save dialog.
 */
#include "client/pages/households_residents/reports_page.hpp"

#include <ctime>
#include <memory>

#include "client/file_dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::client {
namespace {

// The report form's inputs, set when the page is built.
struct ReportForm {
    // Optional because the form is created at registration, while the inputs come only with the
    // builder.
    std::optional<tk::ComboBox> period, quarter, group;
    std::optional<tk::Entry> year;
};

// localtime_r writes into the caller's struct, so the result does not depend on the buffer that
// localtime shares between calls.
std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// `done` is called once an export has ended, well or badly, but not when no target was chosen.
void download(MainPage& page, const std::string& path, const Params& params, const std::string& file_name,
              const AskSavePath& ask, std::function<void()> done) {
    // A given `ask` takes the place of the save dialog, so a caller can supply the path without a
    // window.
    const auto target = ask ? ask(file_name) : choose_save_xlsx(main_window(page), "导出报表", file_name);
    if (!target) return;
    auto finished = show_working(page.widget(), "正在导出…");
    // The path is copied into both callbacks because `target` is gone by the time they run.
    page.run_async(
        [path, params, file = *target] {
            // The whole answer is held in memory before the file is touched, so a failed request
            // leaves an existing file as it was.
            const std::string bytes = api().get_bytes(path, params);
            try {
                platform::write_file_atomic(file, bytes, 0644);
            } catch (const std::exception&) {
                // Replaces the system's error text with a sentence that names the file; the second
                // callback shows it like any other failure.
                throw ClientError("无法写入文件：" + file.string());
            }
        },
        [&page, file = *target, done = std::move(done), finished](tk::Result<void> r) {
            finished();
            if (r.ok())
                page_message(page, "完成", "已导出\n" + file.string());
            else
                page_message(page, "导出失败", zh_err(r.error()), "error");
            // An empty function must not be called, and the page's own buttons pass none.
            if (done) done();
        });
}

// Takes its background from the parent so that the label blends in. `top` is the space above in
// pixels, with a fixed 8 below: 24 gives the padding {24 8}.
tk::Widget heading(const tk::Widget& parent, const std::string& text, int top) {
    tk::Widget l = tk::create(parent, "label",
                              {"-text", text, "-font", parent.rt().font(font(16, "bold")), "-foreground", color("ink"),
                               "-background", parent.cget("-background"), "-anchor", "w"});
    l.pack({"-anchor", "w", "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({top, 8})});
    return l;
}

}  // namespace

void register_reports_page(MainPage& page) {
    auto form = std::make_shared<ReportForm>();
    page.builders["reports"] = [&page, form](const tk::Widget& parent) {
        const tk::ScrollFrame scroll(parent, "panel");
        scroll.widget().pack({"-fill", "both", "-expand", 1});
        const tk::Widget& body = scroll.body();
        heading(body, "专项报表一键导出", 4);
        const tk::FlowRow specials(body);
        specials.widget().pack({"-anchor", "w", "-fill", "x", "-padx", 16});
        // The kind is copied into a string of its own, which the button keeps for later clicks.
        for (const auto& [text, kind] : kSpecialReports)
            specials.add(list_button(specials.widget(), text, ListButtonStyle::accent, 100,
                                     [&page, kind = std::string(kind)] { export_special_report(page, kind); }));

        heading(body, "人口结构季报 / 年报", 24);
        const tk::FlowRow row(body);
        row.widget().pack({"-anchor", "w", "-fill", "x", "-padx", 16});
        form->period = bar_choice(row, {"年报", "季报"}, 100);
        form->year = bar_search(row, 100, "年份");
        const std::tm now = local_now();
        // tm_year counts from 1900, so 124 stands for 2024.
        form->year->set(std::to_string(now.tm_year + 1900));
        form->quarter = bar_choice(row, {"1", "2", "3", "4"}, 70, {}, true);
        // tm_mon counts from 0 while quarter_of_month takes months from 1: August is 7 here and is
        // passed as 8.
        form->quarter->set(std::to_string(quarter_of_month(now.tm_mon + 1)));
        form->group = bar_choice(row, {"按楼栋", "按网格"}, 100);
        row.add(list_button(row.widget(), "导出人口结构表", ListButtonStyle::dark, 140,
                            [&page, form] {
                                // Reads the inputs when the button is pressed, so changes made
                                // after the page was built count.
                                export_population_report(page, {.period = form->period->value(),
                                                                .year = form->year->value(),
                                                                .quarter = form->quarter->value(),
                                                                .group = form->group->value()});
                            },
                            34));

        const tk::Widget note = tk::create(
            body, "label",
            {"-text", "季报按季度末日统计年龄；年报按当年年底（当年未结束则按今天）。仅含在世且未删除居民。", "-font",
             page.rt().font(font(12)), "-foreground", color("muted"), "-background", body.cget("-background"), "-anchor",
             "w", "-justify", "left"});
        note.pack({"-anchor", "w", "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({12, 8})});
        // Keeps the long sentence within the page by wrapping it to the label's width.
        tk::wrap_to_width(note);
    };
}

void export_special_report(MainPage& page, const std::string& kind, AskSavePath ask, std::function<void()> done) {
    download(page, "/api/reports/special", {{"kind", kind}}, "special_" + kind + ".xlsx", ask, std::move(done));
}

void export_population_report(MainPage& page, const PopulationChoice& choice, AskSavePath ask, std::function<void()> done) {
    Params params;
    try {
        // Gets the current year along with the choice and throws when the choice cannot be used;
        // the message is then shown as it is and nothing is downloaded.
        params = population_report_params(choice, local_now().tm_year + 1900);
    } catch (const std::exception& e) {
        return page_message(page, "失败", e.what(), "error");
    }
    // The order of the pairs matters: the second one's value goes into the file name, so "2024"
    // there gives population_2024.xlsx. A change to population_report_params must keep that
    // position filled.
    download(page, "/api/reports/population", params, "population_" + params[1].second + ".xlsx", ask, std::move(done));
}

}  // namespace vamor::client
