#include "client/tk/fonts.hpp"

#include <algorithm>
#include <vector>

#include <tk.h>

namespace vamor::client::tk {

// The standard named fonts, held open. Every widget is made with its class's default font before
// the one it asks for: a default font that no widget on screen uses would otherwise be opened
// anew, CJK family and all, for every label that is made.
struct Fonts::Held {
    Tk_Window main = nullptr;
    std::vector<Tk_Font> fonts;

    void release() {
        for (Tk_Font f : fonts) Tk_FreeFont(f);
        fonts.clear();
        if (main) Tk_DeleteEventHandler(main, StructureNotifyMask, on_main_window_event, this);
        main = nullptr;
    }
    // Tk drops its fonts after the last window: they are given back when the main window goes.
    static void on_main_window_event(ClientData data, XEvent* event) {
        if (event->type == DestroyNotify) static_cast<Held*>(data)->release();
    }
};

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
    held_ = std::make_unique<Held>();
    held_->main = Tk_MainWindow(interp.get());
    if (held_->main) Tk_CreateEventHandler(held_->main, StructureNotifyMask, Held::on_main_window_event, held_.get());
    for (const char* named : {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont", "TkCaptionFont",
                              "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"}) {
        interp.call({"font", "configure", named, "-family", ui_family_});
        if (!held_->main) continue;
        const Obj name(named);
        if (Tk_Font f = Tk_AllocFontFromObj(interp.get(), held_->main, name.get())) held_->fonts.push_back(f);
    }
}

Fonts::~Fonts() { held_->release(); }

Obj Fonts::describe(const FontSpec& font) const {
    const std::string& family = installed_.count(font.family) ? font.family : ui_family_;
    return Obj::list({family, font.size, font.weight.empty() ? "normal" : font.weight});
}

}  // namespace vamor::client::tk
