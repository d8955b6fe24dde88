// The filter window's workbook: the sheet 筛选名单 of the chosen roster rows, followed by the
// store's sheets of those persons' stored results. Runs on a worker.
#pragma once

#include <filesystem>
#include <vector>

#include "client/http_client.hpp"
#include "client/pages/insurance/check_rules.hpp"

namespace vamor::client {

// Writes the workbook of `rows` (in their order) at `path`, whole or not at all; true when done.
// The store's sheets come through a temporary workbook in this process's private temporary
// folder, deleted afterwards. Throws ClientError with the reason.
bool write_filter_export(const Api& api, const std::vector<yibao_check::Roster::RowPtr>& rows, const std::filesystem::path& path);

}  // namespace vamor::client
