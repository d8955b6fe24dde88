// Font choice for Chinese text: the look asks for the office fonts by name; where a family is not
// installed (always, on Linux) a CJK family that Tk finds takes its place.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/look.hpp"
#include "client/tk/interp.hpp"

namespace vamor::client::tk {

// The first installed family of the CJK preference list (Noto Sans CJK SC first), else `fallback`.
std::string choose_cjk_family(const std::vector<std::string>& installed, const std::string& fallback);

class Fonts {
public:
    // Reads Tk's installed families, picks the UI family and makes Tk's standard named fonts
    // (TkDefaultFont, …) use it, so that untouched widgets show Chinese properly too. Keeps those
    // fonts open until the main window goes.
    explicit Fonts(const Interp& interp);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    const std::string& ui_family() const { return ui_family_; }
    // A Tk font description {family size weight}; an uninstalled family becomes the UI family.
    Obj describe(const FontSpec& font) const;

private:
    struct Held;

    std::set<std::string> installed_;
    std::string ui_family_;
    std::unique_ptr<Held> held_;
};

}  // namespace vamor::client::tk
