// The assistant's page of feature cards, laid out as a grid that follows the page width.
#pragma once

namespace vamor::client {

// The card grid of the assistant page for a grid `width` pixels wide and `cards` cards.
struct CardLayout {
    int columns = 1;
    int card_width = 220;
};
CardLayout card_layout(int width, int cards);

}  // namespace vamor::client
