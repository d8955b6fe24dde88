#include "client/look.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <utility>

#include <fontconfig/fontconfig.h>

#include "client/themes.hpp"

namespace vamor::client {
namespace {

// C() hands out references that a page may hold while another thread calls set_colors(), so a
// replaced table is retired, not freed. set_colors runs at start-up and in tests: a handful of tables.
struct ColorStore {
    std::mutex mutex;
    std::list<ColorTable> tables;  // every table ever set; the last one is current
    std::atomic<const ColorTable*> current{nullptr};

    ColorStore() {
        tables.push_back(find_theme(DEFAULT_THEME_ID)->colors);
        current.store(&tables.back());
    }
};

ColorStore& store() {
    static ColorStore s;
    return s;
}

// Whether fontconfig knows a font of exactly this family. Tk substitutes a missing family silently,
// so the fallback of display_font() has to ask the font system itself.
bool family_installed(const std::string& family) {
    static std::mutex m;
    static std::map<std::string, bool> known;
    std::lock_guard lock(m);
    if (const auto it = known.find(family); it != known.end()) return it->second;
    bool found = false;
    // A private configuration, destroyed afterwards: fontconfig's process-wide one belongs to Tk.
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (config && pattern && os) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        if (FcFontSet* fonts = FcFontList(config, pattern, os)) {
            found = fonts->nfont > 0;
            FcFontSetDestroy(fonts);
        }
    }
    if (os) FcObjectSetDestroy(os);
    if (pattern) FcPatternDestroy(pattern);
    if (config) FcConfigDestroy(config);
    known.emplace(family, found);
    return found;
}

}  // namespace

const ColorTable& C() { return *store().current.load(); }

std::string color(const std::string& key) {
    if (key.size() == 7 && key[0] == '#') return key;  // a fixed colour outside the theme
    const ColorTable& c = C();
    const auto it = c.find(key);
    return it == c.end() ? std::string("#000000") : it->second;
}

void set_colors(ColorTable table) {
    ColorStore& s = store();
    std::lock_guard lock(s.mutex);
    s.tables.push_back(std::move(table));
    s.current.store(&s.tables.back());
}

FontSpec font(int size, const std::string& weight) { return FontSpec{FONT_UI, size, weight}; }

FontSpec display_font(int size, const std::string& weight) {
    return FontSpec{family_installed(FONT_DISPLAY) ? FONT_DISPLAY : FONT_UI, size, weight};
}

}  // namespace vamor::client
