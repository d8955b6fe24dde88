// 报表中心 (page kind `reports`): the special-list workbook and the population-structure report,
// each fetched as xlsx in the background and written unchanged to the file the user chose.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "client/pages/households_residents/office_rows.hpp"

namespace vamor::client {

class MainPage;

// Registers the builder of the reports page.
void register_reports_page(MainPage& page);

// Where to save a report proposed as `file_name`; nullopt when the user cancels. Empty: Tk's save
// dialog for Excel files.
using AskSavePath = std::function<std::optional<std::filesystem::path>(const std::string& file_name)>;

// GET /api/reports/special?kind=… into the chosen file; "完成" / "已导出" with the path, or "导出失败".
// `done` runs on the Tk thread once the export has ended either way.
void export_special_report(MainPage& page, const std::string& kind = "all", AskSavePath ask = {},
                           std::function<void()> done = {});
// GET /api/reports/population for the form's choice, likewise; "失败" / "年份无效" (or "季度无效")
// before any save dialog.
void export_population_report(MainPage& page, const PopulationChoice& choice, AskSavePath ask = {},
                              std::function<void()> done = {});

}  // namespace vamor::client
