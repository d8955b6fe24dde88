#include "client/tk/fonts.hpp"

#include <algorithm>

namespace vamor::client::tk {

std::string choose_cjk_family(const std::vector<std::string>& installed, const std::string& fallback) {
    static const char* const preferred[] = {"Noto Sans CJK SC", "Source Han Sans SC", "Noto Sans SC",
                                            "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
    for (const char* family : preferred)
        if (std::find(installed.begin(), installed.end(), family) != installed.end()) return family;
    return fallback;
}

Fonts::Fonts(const Interp& interp) {
    std::vector<std::string> families;
    for (const auto& f : interp.call({"font", "families"}).elements()) families.push_back(f.text());
    installed_.insert(families.begin(), families.end());
    const auto fallback = interp.call({"font", "actual", "TkDefaultFont", "-family"}).text();
    ui_family_ = choose_cjk_family(families, fallback);
    for (const char* named : {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont", "TkCaptionFont",
                              "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"})
        interp.call({"font", "configure", named, "-family", ui_family_});
}

Obj Fonts::describe(const FontSpec& font) const {
    const std::string& family = installed_.count(font.family) ? font.family : ui_family_;
    return Obj::list({family, font.size, font.weight.empty() ? "normal" : font.weight});
}

}  // namespace vamor::client::tk
