// 文书 (`docs`): certificates issued from templates, free documents, the register of both with
// printing and the village seal, and the template manager. One page in four modes; its state and
// the operations its three files share are declared here: docs_page.cpp (the frame, 开具证明,
// 起草存稿 and the resident picker), docs_list.cpp (已开文书, printing, editing, the seal) and
// docs_templates.cpp (模板管理 with its dialogs and style previews).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"
#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

// Fills the builder and loader of `docs`.
void register_docs_page(MainPage& page);

// An input of the issue form: a one-line entry or a multi-line text box.
struct IssueInput {
    tk::Widget widget;
    bool multi = false;
    std::string text() const;
    void set(const std::string& text) const;
};

struct DocsPage {
    std::string mode = "issue";  // issue | compose | list | templates
    Json templates = Json::array();
    std::string tpl_key = "reside";
    std::int64_t resident_id = 0;
    std::string resident_label;
    // The document being edited and the form that shows it ("issue" or "compose"): only a save
    // from that form overwrites it; any other save makes a new document.
    std::int64_t edit_id = 0;
    std::string edit_form;
    std::uint64_t tpl_seq = 0, seal_seq = 0;

    std::optional<tk::SegmentedButton> modes;
    std::optional<tk::CheckBox> use_seal;
    tk::Widget seal_lbl;
    std::map<std::string, tk::Widget> panels;
    // 开具证明
    std::optional<tk::ComboBox> tpl_combo;
    tk::Widget link_lbl, form_area;
    std::map<std::string, IssueInput> issue_inputs;  // "doc_date" and one per field key
    std::vector<tk::Widget> issue_buttons;
    // 起草存稿
    std::optional<tk::Entry> title, party, id_card, date;
    tk::Widget body_text;
    std::vector<tk::Widget> compose_buttons;
    // 已开文书
    std::shared_ptr<TablePage> docs = std::make_shared<TablePage>();
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> status, kind;
    // 模板管理
    std::optional<tk::Tree> tpl_tree;
};
using Docs = std::shared_ptr<DocsPage>;

// docs_page.cpp
// Loads the templates on a worker (the latest load wins): the combo, the current template and, in
// the issue mode, its empty form; `fill_tree` refills the manager's table; `then` runs after a
// successful load.
void reload_templates(MainPage& page, const Docs& d, bool fill_tree = false, std::function<void()> then = {});
// The template of `key` in the last load; null when there is none.
const Json* template_of(const DocsPage& d, const std::string& key);
// Rebuilds the issue form for `tpl`; with `prefill` (a document record) its values and date, and the
// document becomes the one this form edits; without, an edit shown in this form is given up.
void build_issue_fields(MainPage& page, const Docs& d, const Json& tpl, const Json* prefill = nullptr);
// Shows the panel of `mode` alone and puts the switch on it (no loads).
void show_mode(const Docs& d, const std::string& mode);
// The switch's click on `mode`: the panel, the mode's load and the seal state.
void enter_mode(MainPage& page, const Docs& d, const std::string& mode);
void update_resident_label(const Docs& d);

// docs_list.cpp
void build_list_panel(MainPage& page, const Docs& d, const tk::Widget& parent);
void load_docs(MainPage& page, const Docs& d);
// Fetches the stored document, writes its print page to the private folder and opens it; "打印失败".
void print_doc(MainPage& page, std::int64_t id);
void refresh_seal(MainPage& page, const Docs& d);
void upload_seal(MainPage& page, const Docs& d, const tk::Widget& button);
// Writes `html` as `name` in the process's private temporary folder and hands it to the viewer;
// throws ClientError with the reason (on a worker).
void open_page_file(const std::string& name, const std::string& html);

// docs_templates.cpp
void build_templates_panel(MainPage& page, const Docs& d, const tk::Widget& parent);
void fill_template_tree(const Docs& d);

// A multi-line text box at least `width` × `height` px in `parent`, not yet placed (its min box is
// returned in `holder`).
tk::Widget text_area(const tk::Widget& parent, int width, int height, tk::Widget& holder);
std::string text_area_value(const tk::Widget& text);
void set_text_area(const tk::Widget& text, const std::string& value);

}  // namespace vamor::client::assistant
