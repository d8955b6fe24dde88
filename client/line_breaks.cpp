/*
 * Wraps text that may mix Chinese and Latin to a width, judged by the caller's measuring function.
 * break_lines keeps the text's own newlines and passes each stretch between them to break_line as
 * a list of characters. breaks_of lists the places where that stretch may end a line, and
 * break_line picks from the list for one line after another. The characters are views into the
 * caller's text, which must outlive the call.
 */
#include "client/line_breaks.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace vamor::client {
namespace {

using Chars = std::vector<std::string_view>;

// The UTF-8 sequences of `s`, one per character (a stray byte counts as one).
Chars characters(std::string_view s) {
    Chars out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE4 >> 4 is 0xE, so 3 bytes. A byte that leads nothing
        // counts as 1, so the loop still advances.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        n = std::min(n, s.size() - i);
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// True for a stray byte too, so breaks_of never splits directly beside one without a space.
bool ascii(std::string_view c) { return c.size() == 1; }
bool space(std::string_view c) { return c == " "; }
bool digit(std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

bool closes(std::string_view c) {
    static constexpr std::string_view kClosing[] = {"，", "。", "、", "；", "：", "？", "！", "）", "」", "』", "”",
                                                    "’", "》", "…", "·", ",", ".", ";", ":", "?", "!", ")", "%"};
    return std::find(std::begin(kClosing), std::end(kClosing), c) != std::end(kClosing);
}

bool opens(std::string_view c) {
    static constexpr std::string_view kOpening[] = {"（", "「", "『", "“", "‘", "《", "("};
    return std::find(std::begin(kOpening), std::end(kOpening), c) != std::end(kOpening);
}

// A place a line may end: the line holds the characters before `end`, the next starts at `resume`.
// A break between parts (at their separator) comes before any other that fits.
struct Break {
    std::size_t end, resume;
    bool between_parts = false;
};

// Breaks come out in ascending order of `end`; break_line relies on this when it stops at the
// first that does not fit.
std::vector<Break> breaks_of(const Chars& ch) {
    std::vector<Break> out;
    const std::size_t n = ch.size();
    const auto after_spaces = [&](std::size_t i) {
        while (i < n && space(ch[i])) ++i;
        return i;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (space(ch[i])) {
            if (i + 2 < n && (ch[i + 1] == "·" || ch[i + 1] == "/") && space(ch[i + 2])) {
                // The separator and its spaces vanish at a break: "A · B" gives end 1 and resume
                // 4, so the lines are "A" and "B".
                const std::size_t resume = after_spaces(i + 3);
                if (i > 0 && resume < n) out.push_back({i, resume, true});
                i += 2;
                continue;
            }
            const std::size_t resume = after_spaces(i);
            // A number stays with its neighbours: neither space in "共 5 页" is a break.
            const bool by_number = (i > 0 && digit(ch[i - 1])) || (resume < n && digit(ch[resume]));
            if (i > 0 && resume < n && !by_number && !closes(ch[resume])) out.push_back({i, resume});
            i = resume - 1;
            continue;
        }
        // Without a space, only two non-ASCII neighbours may part, so Latin words and numbers stay
        // whole. Nothing is dropped, hence end equals resume.
        if (i > 0 && !ascii(ch[i - 1]) && !ascii(ch[i]) && !closes(ch[i]) && !opens(ch[i - 1])) out.push_back({i, i});
    }
    return out;
}

std::string joined(const Chars& ch, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += ch[i];
    return out;
}

// Appends the lines of one line of the text, "\n" between them.
void break_line(const Chars& ch, int width, const MeasureText& measure, std::string& out) {
    const std::vector<Break> breaks = breaks_of(ch);
    const std::size_t n = ch.size();
    const auto fits = [&](std::size_t from, std::size_t to) { return measure(joined(ch, from, to)) <= width; };
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        if (!first) out += '\n';
        if (fits(start, n)) {
            out += joined(ch, start, n);
            return;
        }
        std::optional<Break> last, last_between_parts;
        for (const Break& b : breaks) {
            if (b.end <= start) continue;
            if (!fits(start, b.end)) break;
            (b.between_parts ? last_between_parts : last) = b;
        }
        // A separator wins even over a later break that fits. With one unit per character and
        // width 8, "ab · cd ef" becomes "ab" and "cd ef", not "ab · cd" and "ef".
        if (last_between_parts) last = last_between_parts;
        if (last) {
            out += joined(ch, start, last->end);
            start = last->resume;
            continue;
        }
        // Nowhere to break within the width: as many characters as fit, one at least.
        std::size_t end = start + 1;
        while (end < n && fits(start, end + 1)) ++end;
        // Taking at least one character moves `start` on even when that character alone is too
        // wide.
        out += joined(ch, start, end);
        start = end;
    }
}

}  // namespace

std::string break_lines(std::string_view text, int width, const MeasureText& measure) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        break_line(characters(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)),
                   width, measure, out);
        if (end == std::string_view::npos) return out;
        out += '\n';
        at = end + 1;
    }
}

}  // namespace vamor::client
