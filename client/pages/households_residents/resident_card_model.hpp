// What the resident card window shows, from the service's answers alone: the relatives in their
// order with their labels, the household lines of the right-hand area, the member rows, the
// one-card record that belongs to the resident, and the arithmetic of the flowing columns.
// Pure functions, no widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

// The label of a relative: the link relation through the fixed table (父 → 父亲, 孙 → 孙子女, …),
// else the group and the relative's gender (配偶 + 女 → 妻子), else the group, else "亲属".
std::string relation_label(const std::string& link_relation, const std::string& group, const std::string& gender);

struct Relative {
    std::string label;
    Json record;
};
// The relatives of a family answer in display order: groups 父母, 配偶, 子女, 孙子女, 兄弟姐妹,
// 其他; within 父母 the fathers first, then the mothers, then the rest.
std::vector<Relative> ordered_relatives(const Json& family);
// The relative's heading: label, name, "推断" or "经<via>推断", "已故", joined by ideographic spaces.
std::string relative_heading(const Relative& r);

// The lines of the household block (with a dossier).
std::vector<std::string> card_household_lines(const Json& dossier);
// A member row: name, relation, gender and "·tags", joined by ideographic spaces, trailing
// spaces removed.
std::string member_row_text(const Json& member);

// The one-card record of the resident among the rows of a search by ID card (`by_id_card`) or by
// name: by ID card, the first row with the same trimmed number or the resident's id; by name, the
// first row with the resident's id.
std::optional<Json> pick_head_card(const Json& items, std::int64_t rid, const std::string& id_card, bool by_id_card);

// The card's household: the person's household, else the household left at death.
std::optional<std::int64_t> card_household_id(const Json& person);

// The width of the person column for a card window `window_width` pixels wide: 32 %, held
// between 300 and 400.
int person_column_width(int window_width);

// The columns of the right-hand area for an area `width` pixels wide beside a person card
// `card_height` pixels high.
struct CardFlow {
    int columns = 1;
    int column_width = 180;
    int column_height = 80;  // what one column may hold before the next begins
};
CardFlow card_flow(int width, int card_height);
// The column of each of `blocks` blocks: in order, an equal share to each column (the last may
// hold fewer); fewer blocks than columns leave the last columns unused.
std::vector<int> flow_blocks(int blocks, const CardFlow& flow);

}  // namespace vamor::client
