/*
 * Shows buildings and what they contain as a tree and opens a household's dossier on a double
 * click. The builder makes the tree, the loader fetches the data on a worker, and both share one
 * BuildingsPage. The answer becomes a list of nodes that insert_step moves into the tree in
 * batches, so the window stays responsive. Each load takes a new load_seq, and an answer or batch
 * with an older one stops. A load before the builder has run does nothing.
 */
#include "client/pages/households_residents/buildings_page.hpp"

#include <deque>
#include <map>
#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// A node waiting to go in under the item of `parent` ("" for the top).
struct Pending {
    std::string parent;
    // Points into BuildingsPage::nodes and is valid only while that vector stays unchanged.
    const BuildingNode* node;
};

struct BuildingsPage {
    std::optional<tk::Tree> tree;
    std::vector<BuildingNode> nodes;          // of the load being shown
    std::map<std::string, std::int64_t> households;  // tree item -> household a double click opens
    std::deque<Pending> waiting;
    // Number of the newest load; work started under a lower one is out of date.
    std::uint64_t load_seq = 0;
};

// Puts the waiting nodes in, 60 per turn of the event loop, children after their parent.
void insert_step(MainPage& page, const std::shared_ptr<BuildingsPage>& s, std::uint64_t seq) {
    // Checked on every batch, since a new load may start or the view may be destroyed between two
    // turns.
    if (seq != s->load_seq || !s->tree || !s->tree->view().exists()) return;
    const tk::Widget& view = s->tree->view();
    for (std::size_t n = 0; n < tk::Tree::rows_per_step && !s->waiting.empty(); ++n) {
        const Pending p = s->waiting.front();
        s->waiting.pop_front();
        // Tk makes up the item's id and returns it; it is the parent for the children and the key
        // in `households`.
        const std::string item =
            view.call({"insert", p.parent, "end", "-text", p.node->text, "-values", tk::Obj::list({p.node->households}),
                       "-open", p.node->open ? 1 : 0})
                .text();
        if (p.node->household) s->households[item] = *p.node->household;
        // Children join at the back, so their parent's item exists by the time they are inserted.
        // Buildings A and B with unit A1 go in as A, B, A1.
        for (const BuildingNode& child : p.node->children) s->waiting.push_back({item, &child});
    }
    // With 60 rows a step, 150 nodes take three turns: 60, 60 and 30.
    if (!s->waiting.empty()) page.rt().ui().defer([&page, s, seq] { insert_step(page, s, seq); }, page.life());
}

void load_buildings(MainPage& page, const std::shared_ptr<BuildingsPage>& s) {
    if (!s->tree) return;
    const std::uint64_t seq = ++s->load_seq;
    page.run_async([] { return api().get("/api/buildings/tree"); },
                   [&page, s, seq](tk::Result<Json> r) {
                       // Comes before the error test, so that an outdated load reports no failure
                       // either.
                       if (seq != s->load_seq) return;
                       if (!r.ok()) return page.load_failed("buildings", r.error(), [s, seq] { return s->load_seq != seq; });
                       // The queue must be emptied before `nodes` is replaced, as its entries
                       // point into the old vector.
                       s->waiting.clear();
                       s->households.clear();
                       s->tree->clear();
                       s->nodes = building_nodes(r.value());
                       for (const BuildingNode& b : s->nodes) s->waiting.push_back({"", &b});
                       insert_step(page, s, seq);
                   });
}

}  // namespace

void register_buildings_page(MainPage& page) {
    auto s = std::make_shared<BuildingsPage>();
    page.builders["buildings"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(parent, {text_column("households", "户籍户", 360)}, 20);
        s->tree = parts.tree;
        const tk::Widget& view = parts.tree.view();
        view.configure({"-show", "tree headings", "-selectmode", "browse"});
        const std::string heading = "楼栋 / 单元 / 室号";
        view.call({"heading", "#0", "-text", heading, "-anchor", "w"});
        const tk::Obj heading_font = page.rt().call({"ttk::style", "lookup", "Vamor.Treeview.Heading", "-font"});
        // A heading 200 wide gives max(280, 224) = 280, one 300 wide gives 324.
        const int need = std::max(280, tk::text_width(page.rt(), heading_font, heading) + 24);
        view.call({"column", "#0", "-width", need, "-minwidth", need, "-stretch", 0});
        parts.bar.add(list_button(parts.bar.widget(), "刷新", ListButtonStyle::accent, 70, [&page, s] { load_buildings(page, s); }));
        const tk::Widget hint = tk::create(parts.bar.widget(), "label",
                                           {"-text", "双击户籍户节点打开一户一档", "-font", page.rt().font(font(12)),
                                            "-foreground", color("muted"), "-background", parts.bar.widget().cget("-background")});
        parts.bar.add(hint);
        parts.tree.on_double_click([&page, s](const std::string&) {
            const auto selected = s->tree->selection();
            if (selected.empty()) return;
            // Items without a household are not in the map, so a double click on them opens
            // nothing.
            if (const auto it = s->households.find(selected.front()); it != s->households.end())
                open_dossier(page, it->second);
        });
    };
    page.loaders["buildings"] = [&page, s] { load_buildings(page, s); };
}

}  // namespace vamor::client
