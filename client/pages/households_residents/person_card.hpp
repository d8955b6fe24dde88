// The person card (one resident as chips that copy their value, the block "身份与待遇", dates and
// notes, and the buttons that act on the person), the grid of cards that reflows with its host's
// width, and the copyable chip with its clipboard toast. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

struct PersonCardOptions {
    std::optional<std::int64_t> hid;  // household handed to the buttons
    bool focus = false;               // the card's own subject ("【当前】")
    bool deceased = false;            // force the deceased form
    tk::Widget win;                   // the window holding the card: closed by 查看卡片, host of the toast
    std::string card_no;              // bank account to show
    bool pack = true;                 // the card places itself
    int width = 0;                    // fixed card width; 0 = as wide as its content
    Json extras = nullptr;            // specials, benefits, dibao, tekun, land_area (resident card only)
};

struct PersonCard {
    tk::Widget frame;
    std::function<void(int width)> set_width;  // a new card width: wrap lengths and chips follow
    std::function<int()> least_width;          // the narrowest card width that holds its widest chip
};

// Builds one card in `parent` from `person` after the filter of repeated content.
PersonCard make_person_card(MainPage& page, const tk::Widget& parent, const Json& person, const PersonCardOptions& o);

struct CardGridOptions {
    std::optional<std::int64_t> hid;
    tk::Widget win;
    std::optional<std::int64_t> focus_rid;
    bool deceased = false;
    int card_w = 300, max_cols = 4, min_card_w = 280, max_card_w = 400;
};
// A host frame filling `parent`'s width whose cards are built 5 per Tk step and placed in as many
// columns as the width allows; nullopt for an empty list.
std::optional<tk::Widget> render_person_card_grid(MainPage& page, const tk::Widget& parent, const Json& people,
                                                  const CardGridOptions& o);

// A chip "label value" (not yet placed); a non-empty value copies itself when clicked.
tk::Widget copyable_field(MainPage& page, const tk::Widget& parent, const std::string& label, const Json& value,
                          const tk::Widget& win = {});
// Puts `text` on the clipboard and shows the toast on `host` (the main page when empty).
void copy_to_clipboard(MainPage& page, const std::string& text, const std::string& field = "内容",
                       const tk::Widget& host = {});

}  // namespace vamor::client
