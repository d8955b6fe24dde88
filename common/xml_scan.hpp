// Reading the elements of an XML part that matter without parsing the part as one tree: a
// worksheet's tree costs ten times its text or more, so an uploaded sheet is walked tag by tag and
// only its wanted elements (rows, string items, relationships) are parsed, a few at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace vamor::xlsx {

// The local name of an element or attribute name ("x:row" -> "row").
std::string_view local_name(std::string_view name);

// Largest element handed over at once, in bytes of its text (a worksheet row, a string item).
inline constexpr std::size_t kMaxXmlElementBytes = 4u * 1024 * 1024;
// Deepest nesting of elements read.
inline constexpr std::size_t kMaxXmlDepth = 64;

struct XmlScanError : std::runtime_error {
    XmlScanError(bool too_large, const std::string& what) : std::runtime_error(what), too_large(too_large) {}
    bool too_large;  // a wanted element over kMaxXmlElementBytes; else the text is not well-formed XML
};

// Path of local names from the root to an element, the element last.
using XmlPath = std::vector<std::string_view>;

// Walks the UTF-8 XML `text` and calls `on` with each element whose path `wanted` accepts, in
// document order, each parsed as a tree of its own (elements inside a wanted one are not offered).
// Document type declarations are refused (no entity of the text's own is ever expanded).
// Gives the local name of the root element, empty when there is none. Throws XmlScanError, and
// whatever `on` throws.
std::string scan_xml(std::string_view text, const std::function<bool(const XmlPath&)>& wanted,
                     const std::function<void(pugi::xml_node)>& on);

}  // namespace vamor::xlsx
