// The three history columns of a household or a resident (visits, attachments, field changes),
// painted into a host frame by the dossier and the resident card alike. Tk thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

struct HistoryTrio {
    Json visits = Json::array(), attachments = Json::array(), changes = Json::array();
    std::optional<std::int64_t> focus_rid;  // the resident-focus form (the resident card)
    std::string attach_label = "附件";
    int visit_limit = 15;
    std::optional<int> attach_limit;  // none = all
    int change_limit = 20;
    bool filter_attach_to_focus = false;
    bool loading = false;
};

// Clears `host` and paints the three columns; attachments open their preview or download.
void paint_history_trio(MainPage& page, const tk::Widget& host, const HistoryTrio& trio);

}  // namespace vamor::client
