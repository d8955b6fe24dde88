/*
 * Turns the configured sites, the engine text and the keyword into search addresses, with no
 * widget or network access. Configured values pass through site_origin first, and one it refuses
 * leaves the built-in site in place. The address builders then append fixed paths to those
 * origins, which works because an origin never ends in a slash.
 */
#include "client/pages/assistant_tools/image_search_rules.hpp"

#include <cctype>

#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// "http(s)://host[:port]" with at most a trailing "/", host of letters, digits, "." and "-".
std::optional<std::string> site_origin(const Json& value) {
    // Only one trailing slash is removed; a path, a second slash or a user name leaves a character
    // that the host or port check refuses.
    if (!value.is_string()) return std::nullopt;
    std::string text = trim(value.get<std::string>());
    if (text.ends_with('/')) text.pop_back();
    const std::string lower = ascii_lower(text);
    // The number is both the length of the scheme and the flag for finding one, 0 meaning neither.
    // The lower-case copy serves this test only; the returned text keeps its case.
    const std::size_t start = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
    if (start == 0) return std::nullopt;
    const std::string rest = text.substr(start);
    const std::size_t colon = rest.find(':');
    const std::string host = rest.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
    if (colon != std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        // The length check comes before std::stoi so that a long digit string cannot overflow it:
        // "123456" fails on length, "70000" on range.
        if (port.empty() || port.size() > 5 || !all_digits(port) || std::stoi(port) < 1 || std::stoi(port) > 65535)
            return std::nullopt;
    }
    return text;
}

bool begins(const std::string& engine, const char* prefix) { return trim(engine).starts_with(prefix); }

}  // namespace

const std::vector<std::string>& ENGINES() {
    static const std::vector<std::string> engines{"智能搜图", "百度图片", "必应图片"};
    return engines;
}

SearchSites search_sites(const Json& client_settings) {
    SearchSites sites;
    const Json configured = client_settings.is_object() ? client_settings.value("image_search_sites", Json::object()) : Json();
    if (!configured.is_object()) return sites;
    // A missing key arrives as null, which site_origin refuses, so each site falls back on its
    // own.
    for (auto [key, slot] : {std::pair{"baidu", &sites.baidu}, std::pair{"baidu_graph", &sites.baidu_graph},
                             std::pair{"bing", &sites.bing}, std::pair{"sogou", &sites.sogou}})
        if (const auto origin = site_origin(configured.value(key, Json()))) *slot = *origin;
    return sites;
}

// Works byte by byte, so a multi-byte character becomes several groups: 水 is E6 B0 B4 in UTF-8 and
// gives "%E6%B0%B4". The unsigned type keeps the table index within 0 to 15 for bytes above 127.
std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> build_image_search_url(const std::string& keyword, const std::string& engine,
                                                  const SearchSites& sites) {
    const std::string word = trim(keyword);
    if (word.empty()) return std::nullopt;
    const std::string q = percent_encode(word);
    if (begins(engine, "必应")) return sites.bing + "/images/search?q=" + q + "&form=HDRSC2";
    if (begins(engine, "搜狗")) return sites.sogou + "/pics?query=" + q;
    return sites.baidu + "/search/index?tn=baiduimage&ipn=r&word=" + q;
}

std::string bing_reverse_image_url(const SearchSites& sites) { return sites.bing + "/visualsearch"; }
std::string baidu_reverse_image_url(const SearchSites& sites) { return sites.baidu_graph + "/pcpage/index?category=i"; }

// There is no branch for 搜狗 here, so such an engine text gets Baidu's address.
std::string reverse_image_url(const std::string& engine, const SearchSites& sites) {
    return begins(engine, "必应") ? bing_reverse_image_url(sites) : baidu_reverse_image_url(sites);
}

}  // namespace vamor::client::assistant
