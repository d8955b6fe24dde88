// Lines that fit a width: where a line breaks, and that a number keeps the words beside it. Widths
// here are a character's bytes as one unit for ASCII and two for anything else, as a Chinese
// character is about twice as wide as a digit.
#include <string>

#include <gtest/gtest.h>

#include "client/line_breaks.hpp"

namespace vamor::client {
namespace {

int width_of(std::string_view text) {
    int w = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) w += static_cast<unsigned char>(c) < 0x80 ? 1 : 2;
    return w;
}

TEST(LineBreaks, ANumberKeepsItsWordsAndPunctuationKeepsItsPlace) {
    const struct {
        const char* text;
        int width;
        const char* lines;
    } cases[] = {
        // What fits stays as it is, line by line, empty lines too.
        {"新增 1 · 变更 0\n\n是否导入？", 20, "新增 1 · 变更 0\n\n是否导入？"},
        // A label breaks at the space after the number ("全部 16728" / "条房屋"); here the number
        // keeps its measure word and the line breaks between two characters after it.
        {"全部 16728 条房屋", 14, "全部 16728 条\n房屋"},
        {"全部 16728 条居民（含回收站中 120 条）将删除", 26, "全部 16728 条居民（含回收\n站中 120 条）将删除"},
        // Parts stay whole where they can, and the separator goes with the break: no line ends in "·".
        {"新增 1 · 变更 0 · 删除 16728 · 不变 0", 30, "新增 1 · 变更 0 · 删除 16728\n不变 0"},
        {"文件 2 行 / 库中 16728 行", 16, "文件 2 行\n库中 16728 行"},
        // A number too wide with its words for the line keeps one character on each side.
        {"文件 2 行 / 库中 16728 行", 12, "文件 2 行\n库\n中 16728 行"},
        // Closing marks never start a line, opening ones never end one.
        {"一二三四五。", 10, "一二三四\n五。"},
        {"甲乙丙（丁）", 8, "甲乙丙\n（丁）"},
        // A plain space breaks; ASCII words break only where nothing else fits.
        {"请按 YYYY-MM-DD 填写", 14, "请按\nYYYY-MM-DD 填\n写"},
        {"abcdefghij", 4, "abcd\nefgh\nij"},
    };
    for (const auto& c : cases) EXPECT_EQ(break_lines(c.text, c.width, width_of), c.lines) << c.text;
}

}  // namespace
}  // namespace vamor::client
