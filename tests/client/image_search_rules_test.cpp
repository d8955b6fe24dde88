// The image search page's addresses: the keyword's encoding, the engine chosen by the beginning
// of the engine text, reverse search, and the sites as configured in image_search_sites (a value
// that is no http(s) origin keeps the public site).
#include <gtest/gtest.h>

#include "client/pages/assistant_tools/image_search_rules.hpp"

namespace vamor::client::assistant {
namespace {

TEST(ImageSearchAddresses, EnginesAndEncoding) {
    const SearchSites sites;
    // Blanks around the keyword are dropped, then its UTF-8 bytes are percent-encoded, a space as
    // %20. The characters & = # ? must be escaped, or they would end the keyword's parameter
    // early; a slash stays as it is. An empty or unknown engine text falls back to Baidu.
    for (const auto& [keyword, engine, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {" 水稻 病虫害 ", "智能搜图", "https://image.baidu.com/search/index?tn=baiduimage&ipn=r&word=%E6%B0%B4%E7%A8%BB%20%E7%97%85%E8%99%AB%E5%AE%B3"},
             {"a/b_c.d-e~f", "", "https://image.baidu.com/search/index?tn=baiduimage&ipn=r&word=a/b_c.d-e~f"},
             {"x&y=z#w?", "百度图片", "https://image.baidu.com/search/index?tn=baiduimage&ipn=r&word=x%26y%3Dz%23w%3F"},
             {"logo", " 必应图片", "https://cn.bing.com/images/search?q=logo&form=HDRSC2"},
             {"logo", "必应", "https://cn.bing.com/images/search?q=logo&form=HDRSC2"},
             {"村委会 标识", "搜狗", "https://pic.sogou.com/pics?query=%E6%9D%91%E5%A7%94%E4%BC%9A%20%E6%A0%87%E8%AF%86"},
             {"logo", "谷歌", "https://image.baidu.com/search/index?tn=baiduimage&ipn=r&word=logo"}})
        EXPECT_EQ(build_image_search_url(keyword, engine, sites), want) << engine << " " << keyword;
    // A blank keyword yields no address at all, rather than a search for nothing.
    for (const char* empty : {"", "   ", "\t"}) EXPECT_FALSE(build_image_search_url(empty, "必应图片", sites));

    EXPECT_EQ(reverse_image_url("必应图片", sites), "https://cn.bing.com/visualsearch");
    // Sogou has a keyword search above but no reverse page of its own here, so it shares Baidu's
    // with the empty engine text.
    for (const char* engine : {"智能搜图", "百度图片", "搜狗", ""})
        EXPECT_EQ(reverse_image_url(engine, sites), "https://graph.baidu.com/pcpage/index?category=i") << engine;
}

TEST(ImageSearchAddresses, SitesFromSettings) {
    // Each site is judged alone: the two usable values replace their defaults while the other two
    // keep theirs. The bing value has no http(s) scheme, and the sogou port 99999 is above 65535,
    // the highest possible.
    const SearchSites sites = search_sites(Json{{"image_search_sites",
                                                 {{"baidu", "http://127.0.0.1:8080/"},
                                                  {"baidu_graph", " HTTPS://graph.example "},
                                                  {"bing", "javascript:alert(1)"},
                                                  {"sogou", "http://127.0.0.1:99999"}}}});
    // The configured trailing slash is dropped before the path is joined, so no double slash
    // appears.
    EXPECT_EQ(build_image_search_url("a", "百度图片", sites), "http://127.0.0.1:8080/search/index?tn=baiduimage&ipn=r&word=a");
    // Blanks around the value are trimmed and the scheme is accepted in either case, but its
    // capitals are kept as written.
    EXPECT_EQ(reverse_image_url("", sites), "HTTPS://graph.example/pcpage/index?category=i");
    EXPECT_EQ(reverse_image_url("必应", sites), "https://cn.bing.com/visualsearch");
    EXPECT_EQ(build_image_search_url("a", "搜狗", sites), "https://pic.sogou.com/pics?query=a");
    // Anything but an origin is refused: a path, a user part, a query, blanks, other schemes.
    for (const char* bad : {"http://h/x", "http://u@h", "http://h?x=1", "http://h h", "file:///etc", "ftp://h", "http://", "http://h:"})
        EXPECT_EQ(search_sites(Json{{"image_search_sites", {{"bing", bad}}}}).bing, "https://cn.bing.com") << bad;
    // Null settings, a missing key, a string in place of the object and a number in place of an
    // address must all give the default without throwing.
    for (const Json& settings : {Json(), Json::object(), Json{{"image_search_sites", "x"}}, Json{{"image_search_sites", {{"bing", 5}}}}})
        EXPECT_EQ(search_sites(settings).bing, "https://cn.bing.com");
}

}  // namespace
}  // namespace vamor::client::assistant
