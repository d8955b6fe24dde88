// The walk finds tags only: comments, CDATA sections and processing instructions are stepped over,
// quoted attribute values may hold '>', and every end tag must close the element open last. What a
// wanted element holds (entities, attributes, text) is left to pugixml, which parses runs of
// neighbouring wanted elements as one fragment.
#include "common/xml_scan.hpp"

namespace vamor::xlsx {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Neighbouring wanted elements are parsed together up to about this size: a tree per row would
// cost an allocation per row, a tree per sheet ten times the sheet.
constexpr std::size_t kBatchBytes = 256u * 1024;

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment;

[[noreturn]] void malformed(const std::string& what) { throw XmlScanError(false, what); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position just past `end`, searched from `from`.
std::size_t past(std::string_view text, std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    if (at == npos) malformed("unterminated " + std::string(end));
    return at + end.size();
}

}  // namespace

std::string_view local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == npos ? name : name.substr(colon + 1);
}

std::string scan_xml(std::string_view text, const std::function<bool(const XmlPath&)>& wanted,
                     const std::function<void(pugi::xml_node)>& on) {
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        malformed("UTF-16 text is not read");
    std::vector<std::string_view> open;  // qualified names of the open elements, root first
    XmlPath path;                        // their local names
    std::string root;
    std::size_t wanted_depth = npos;  // while a wanted element is open: the number of elements around it
    std::size_t wanted_start = 0;
    std::size_t batch_start = npos, batch_end = 0;
    pugi::xml_document doc;

    const auto flush = [&] {
        if (batch_start == npos) return;
        const auto parsed = doc.load_buffer(text.data() + batch_start, batch_end - batch_start, kParseOptions,
                                            pugi::encoding_utf8);
        batch_start = npos;
        if (!parsed) malformed(parsed.description());
        for (auto n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element) on(n);
        doc.reset();
    };
    const auto take = [&](std::size_t start, std::size_t end) {
        if (end - start > kMaxXmlElementBytes) throw XmlScanError(true, "element too large");
        if (batch_start != npos && end - batch_start > kBatchBytes) flush();
        if (batch_start == npos) batch_start = start;
        batch_end = end;
    };
    const auto push = [&](std::string_view name) {
        open.push_back(name);
        path.push_back(local_name(name));
        if (open.size() > kMaxXmlDepth) malformed("elements nested too deep");
    };

    std::size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        const std::size_t lt = text.find('<', i);
        if (lt == npos) break;
        const std::string_view rest = text.substr(lt);
        if (rest.starts_with("<!--")) {
            i = past(text, lt + 4, "-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            i = past(text, lt + 9, "]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            i = past(text, lt + 2, "?>");
            continue;
        }
        if (rest.starts_with("<!")) malformed("document type declarations are not read");

        const bool closing = rest.size() > 1 && rest[1] == '/';
        std::size_t gt = lt + 1;
        for (char quote = 0; gt < text.size(); ++gt) {
            const char c = text[gt];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (gt >= text.size()) malformed("unterminated tag");
        i = gt + 1;
        const std::size_t name_at = lt + (closing ? 2 : 1);
        std::size_t name_end = name_at;
        while (name_end < gt && !is_space(text[name_end]) && text[name_end] != '/') ++name_end;
        const std::string_view name = text.substr(name_at, name_end - name_at);
        if (name.empty()) malformed("a tag without a name");

        if (closing) {
            if (open.empty() || open.back() != name) malformed("end tag </" + std::string(name) + "> out of place");
            open.pop_back();
            path.pop_back();
            if (open.size() == wanted_depth) {
                take(wanted_start, i);
                wanted_depth = npos;
            } else if (wanted_depth == npos) {
                flush();  // the wanted elements' parent ends
            }
            continue;
        }
        const bool empty = text[gt - 1] == '/';
        if (open.empty()) {
            if (!root.empty()) malformed("a second root element");
            root = std::string(local_name(name));
        }
        if (wanted_depth != npos) {  // inside a wanted element: only the nesting matters here
            if (!empty) push(name);
            continue;
        }
        path.push_back(local_name(name));
        const bool want = wanted(path);
        path.pop_back();
        if (!want) flush();
        if (empty) {
            if (want) take(lt, i);
            continue;
        }
        if (want) {
            wanted_depth = open.size();
            wanted_start = lt;
        }
        push(name);
    }
    if (!open.empty()) malformed("element <" + std::string(open.back()) + "> not closed");
    flush();
    return root;
}

}  // namespace vamor::xlsx
