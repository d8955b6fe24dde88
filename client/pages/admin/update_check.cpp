/*
 * Finds the newest release that suits this client and opens addresses for the user. check_update
 * asks the sources from candidate_version_urls one after another. For each one
 * fetch_remote_version gets a JSON manifest, check_result turns it into a flat result with
 * pick_download's choice inside, and the better result is kept. Addresses found in a manifest pass
 * through absolute_url, which completes them against the source's host and moves old prefixes onto
 * the configured one. The functions share no state: settings and the LAN view are passed in as
 * values. A source that fails costs only its own answer, and an exception leaves check_update only
 * when no source gave a version.
 */
#include "client/pages/admin/update_check.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "client/http_client.hpp"
#include "client/pages/admin/release_notes.hpp"
#include "client/themes.hpp"
#include "common/text.hpp"
#include "platform/file_viewer.hpp"
#include "platform/paths.hpp"

namespace vamor::client::update {
namespace {

bool has_scheme(const std::string& url) {
    const std::string l = ascii_lower(url.substr(0, 8));
    return l.starts_with("http://") || l.starts_with("https://");
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Manifests may carry a version or id as a string or as a number, and both are taken. Null,
// booleans, arrays and objects become "", which callers treat the same as a missing key.
std::string text_of(const Json& v) { return trim(v.is_string() ? v.get<std::string>() : v.is_number() ? value_text(v) : ""); }

// A blank versionName counts as missing, so "version" is read then. An empty result tells
// check_update to pass over the manifest.
std::string version_of(const Json& manifest) {
    std::string v = text_of(manifest.value("versionName", Json()));
    return v.empty() ? text_of(manifest.value("version", Json())) : v;
}

// A whole integer with blanks around it and an optional sign; none else.
std::optional<long long> whole(const std::string& part) {
    const std::string t = trim(part);
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // Blank text or a lone sign stops at i == t.size(). The limit of 18 characters keeps
    // std::stoll inside the range of long long, so it cannot throw here.
    if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string::npos || t.size() > 18) return std::nullopt;
    return std::stoll(t);
}

// Reads the number a part begins with: "3-beta" gives 3 and "rc1" gives 0. At most 18 digits are
// taken, so v cannot overflow.
long long leading_digits(const std::string& part) {
    long long v = 0;
    for (std::size_t i = 0; i < part.size() && part[i] >= '0' && part[i] <= '9' && i < 18; ++i) v = v * 10 + (part[i] - '0');
    return v;
}

// Removes "." and ".." segments of a path (RFC 3986, 5.2.4).
std::string remove_dot_segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    const bool absolute = path.starts_with("/");
    std::vector<std::string> segs;
    // The <= lets a path that ends in "/" yield one last empty segment: "/a/" splits into "", "a"
    // and "". That empty segment brings the final slash back when the parts are joined.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        segs.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The empty segment before the leading slash goes, so that ".." cannot pop it. The join puts
    // the slash back.
    if (absolute) segs.erase(segs.begin());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const bool last = i + 1 == segs.size();
        if (segs[i] == ".") {
            if (last) out.emplace_back();
        } else if (segs[i] == "..") {
            // A ".." with nothing left to remove is dropped, so a path cannot climb above its
            // root. As the last segment it leaves an empty one behind: "/a/b/.." becomes "a" and
            // "", joined to "/a/".
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else {
            out.push_back(segs[i]);
        }
    }
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) joined += (i || absolute ? "/" : "") + out[i];
    return joined;
}

// `ref` resolved against the absolute `base` (RFC 3986, 5.2.2, for references without scheme).
std::string resolve(const std::string& base, const std::string& ref) {
    const std::string root = scheme_and_host(base);
    std::string base_path = base.substr(root.size());
    if (const auto q = base_path.find_first_of("?#"); q != std::string::npos) base_path.erase(q);
    // A reference that names its own host takes only the scheme from the base. The +1 keeps the
    // colon and leaves out the two slashes, which `ref` brings itself.
    if (ref.starts_with("//")) return base.substr(0, base.find("://") + 1) + ref;
    std::string path = ref, tail;
    // The query and fragment are set aside first, so that dots and slashes inside them are not
    // taken for path segments. They go back on unchanged at the end.
    if (const auto q = path.find_first_of("?#"); q != std::string::npos) {
        tail = path.substr(q);
        path.erase(q);
    }
    if (path.empty()) {
        // A reference with only a fragment keeps the base's query and replaces just its fragment.
        // One with only a query, handled below, keeps the base's path and drops the old query.
        if (!tail.empty() && tail[0] == '#') {
            const auto q = base.find('#');
            return base.substr(0, q) + tail;
        }
        return root + (base_path.empty() ? "/" : base_path) + tail;
    }
    // The folder of the base is all up to its last slash: base path "/a/b" with reference "c"
    // gives "/a/" and then "/a/c". A base without a path has no slash, rfind + 1 wraps to 0, and
    // the empty folder is replaced by "/".
    const std::string dir = base_path.substr(0, base_path.rfind('/') + 1);
    return root + remove_dot_segments((dir.empty() ? "/" : dir) + path) + tail;
}

// Prefixes are compared in lower case, but the rest is cut from the address as given, because
// paths may depend on case. The first matching prefix in the order of the settings wins. Without a
// cdn_prefix no address is changed.
std::string rewrite(const std::string& url, const UpdateSettings& s) {
    if (s.cdn_prefix.empty()) return url;
    const std::string lower = ascii_lower(url);
    for (const std::string& prefix : s.legacy_prefixes)
        if (!prefix.empty() && lower.starts_with(ascii_lower(prefix))) return s.cdn_prefix + url.substr(prefix.size());
    return url;
}

bool is_linux_item(const Json& item) { return item.is_object() && ascii_lower(text_of(item.value("id", Json()))).starts_with("linux"); }

// When has_file is present it decides alone, whatever the url says. An item with has_file true and
// no url is therefore ready, and pick_download builds its address from the id.
bool ready(const Json& item) {
    if (item.contains("has_file")) return truthy(item["has_file"]);
    return !text_of(item.value("url", Json())).empty();
}

// The narrower kinds are tested before ClientError, so that an error matching both is logged under
// the narrower name. A new kind belongs above that last test.
std::string error_kind(const std::exception& e) {
    if (dynamic_cast<const NetworkError*>(&e)) return "NetworkError";
    if (dynamic_cast<const ApiError*>(&e)) return "ApiError";
    if (dynamic_cast<const DecodeError*>(&e)) return "DecodeError";
    if (dynamic_cast<const ClientError*>(&e)) return "ClientError";
    return "Error";
}

}  // namespace

UpdateSettings load_update_settings() {
    UpdateSettings s;
    const Json u = load_settings().value("update", Json::object());
    // A setting of the wrong type counts as absent: all fields stay empty, which leaves only the
    // LAN to ask and no prefixes to rewrite.
    if (!u.is_object()) return s;
    const auto text = [&](const char* key) { return trim(string_at(u, key)); };
    s.manifest_url = text("manifest_url");
    s.portal_page = text("portal_page");
    s.cdn_prefix = text("cdn_prefix");
    // The key is the one text taken without trimming, so the PEM reaches the publisher check as
    // string_at returns it.
    s.public_key = string_at(u, "public_key");
    if (const Json list = u.value("legacy_prefixes", Json::array()); list.is_array())
        for (const Json& p : list)
            if (const std::string t = trim(string_or_empty(p)); !t.empty()) s.legacy_prefixes.push_back(t);
    return s;
}

// ---- Versions ----

std::vector<long long> parse_version(const std::string& text) {
    std::string t = trim(text);
    // Leading v's of either case are cut off. Text made of nothing else is erased whole, and its
    // single empty part then counts as 0, giving 0, 0, 0.
    t.erase(0, t.find_first_not_of("vV") == std::string::npos ? t.size() : t.find_first_not_of("vV"));
    std::vector<long long> key;
    std::size_t start = 0;
    while (true) {
        const auto dot = t.find('.', start);
        const std::string part = t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const auto w = whole(part);
        // A part that is not a whole number still counts by its leading digits. "v1.4.2-rc"
        // becomes 1, 4, 2, "2.5" is filled up to 2, 5, 0, and numbers after the fourth are cut
        // off.
        key.push_back(w ? *w : leading_digits(part));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (key.size() < 3) key.push_back(0);
    if (key.size() > 4) key.resize(4);
    return key;
}

// Vectors compare number by number from the left, so 1.10.0 is newer than 1.9.9, which a
// comparison of the texts would get wrong.
bool is_newer(const std::string& remote, const std::string& local) { return parse_version(remote) > parse_version(local); }
bool same_version(const std::string& a, const std::string& b) { return parse_version(a) == parse_version(b); }

std::string local_app_version() {
    if (const std::string v = platform::env_text("VAMOR_APP_VERSION"); !v.empty()) return v;
    const std::filesystem::path exe = platform::executable_dir();
    if (!exe.empty())
        for (const auto& dir : {exe, exe / "_internal"}) {
            std::ifstream in(dir / "app_version.txt");
            std::string line;
            // A missing file or a blank first line moves on to the next folder, and after the last
            // one to APP_VERSION.
            if (in && std::getline(in, line) && !trim(line).empty()) return trim(line);
        }
    return APP_VERSION;
}

// ---- Sources and addresses ----

LanView lan_view(std::function<std::pair<std::string, std::string>()> prefs,
                 std::function<std::vector<std::string>()> lan_ips) {
    LanView v;
    v.api_url = platform::env_text("VAMOR_API_URL");
    // Digits only and at most five of them means std::stoi cannot throw. Other text in the
    // variable leaves the default port of LanView in place.
    if (const std::string p = platform::env_text("VAMOR_LOCAL_PORT"); !p.empty() && all_digits(p) && p.size() <= 5)
        v.port = std::stoi(p);
    try {
        // The callback may be unset or may throw, and either way prefs stays empty. hub_roots
        // reads that as "unknown" and asks only VAMOR_API_URL and this PC, while preferences with
        // a blank mode count as local and bring in the LAN addresses too.
        if (prefs) v.prefs = prefs();
    } catch (const std::exception&) {
        v.prefs.reset();
    }
    try {
        if (lan_ips) v.lan_ips = lan_ips();
    } catch (const std::exception&) {
        v.lan_ips.clear();
    }
    return v;
}

std::string scheme_and_host(const std::string& url) {
    const auto sep = url.find("://");
    if (sep == std::string::npos) return {};
    // The search begins after the three characters of "://", whose own slashes would otherwise end
    // it. With no path, query or fragment, `end` is npos and the whole address is returned.
    const auto end = url.find_first_of("/?#", sep + 3);
    return url.substr(0, end);
}

// Builds the list of services to ask, in order and without repeats: VAMOR_API_URL first, then what
// the connection mode allows. Blank entries fall out inside `add`, so callers need not test for
// them.
std::vector<std::string> hub_roots(const LanView& lan) {
    std::vector<std::string> roots;
    const auto add = [&](const std::string& given) {
        std::string s = without_trailing_slashes(trim(given));
        if (s.empty()) return;
        // The scheme has to be added before the shortening below, as scheme_and_host returns ""
        // for an address without "://".
        if (!has_scheme(s)) s = "http://" + s;
        const std::string lower = ascii_lower(s);
        // A setting may hold the full address of a manifest or an API call. It is cut to its host,
        // because candidate_version_urls appends "/api/pc/version" to each root.
        if (lower.ends_with(".json") || lower.find("/api/pc/") != std::string::npos ||
            lower.find("/api/app/") != std::string::npos)
            s = scheme_and_host(s);
        if (std::find(roots.begin(), roots.end(), s) == roots.end()) roots.push_back(s);
    };
    const std::string local = "http://127.0.0.1:" + std::to_string(lan.port);
    add(lan.api_url);
    if (!lan.prefs) {
        add(local);
        return roots;
    }
    std::string mode = ascii_lower(trim(lan.prefs->first));
    if (mode.empty()) mode = "local";
    // In remote mode with an address, this PC and its LAN addresses are not asked. Remote mode
    // without an address falls back to the local list.
    if (mode == "remote" && !trim(lan.prefs->second).empty()) {
        add(lan.prefs->second);
    } else {
        add(local);
        for (const std::string& ip : lan.lan_ips) add("http://" + ip + ":" + std::to_string(lan.port));
    }
    return roots;
}

std::vector<std::pair<std::string, std::string>> candidate_version_urls(const LanView& lan, const UpdateSettings& s) {
    std::vector<std::pair<std::string, std::string>> out;
    // check_update compares these two labels as text when versions tie, and the dialog shows them,
    // so a changed label must be changed there as well.
    for (const std::string& root : hub_roots(lan)) out.emplace_back(root + "/api/pc/version", "内网");
    if (!s.manifest_url.empty()) out.emplace_back(s.manifest_url, "外网");
    return out;
}

// Returns "" only for a blank address. With no base to complete it, a relative address comes back
// as it is, so a caller that needs a full one must give a base. Each non-blank result goes through
// `rewrite`, also one that was absolute from the start.
std::string absolute_url(const std::string& given, const std::string& base_root, const UpdateSettings& s) {
    const std::string url = trim(given);
    if (url.empty()) return {};
    if (has_scheme(url)) return rewrite(url, s);
    std::string base = without_trailing_slashes(trim(base_root));
    if (base.empty()) return rewrite(url, s);
    if (!has_scheme(base)) base = "http://" + base;
    if (url.starts_with("/")) return rewrite(scheme_and_host(base) + url, s);
    // The added slash makes the last part of the base a folder: base path "/files" with "a.deb"
    // gives "/files/a.deb" and not "/a.deb".
    return rewrite(resolve(base + "/", url), s);
}

// ---- Manifests ----

[[noreturn]] void throw_transfer_error(int error, const std::string& url, bool stalled) {
    using Kind = NetworkError::Kind;
    // The callers pass res.error() cast to int, and the number is turned back into the library's
    // enum here.
    const auto e = static_cast<httplib::Error>(error);
    const std::string where = " (" + url + ")";
    switch (e) {
    case httplib::Error::Connection: throw NetworkError(Kind::refused, "Connection refused" + where);
    case httplib::Error::ConnectionTimeout: throw NetworkError(Kind::timeout, "Connection timed out" + where);
    case httplib::Error::Read:
    case httplib::Error::Write:
        // A read or write failure alone does not say whether the time ran out or the connection
        // broke. The caller measures the time and passes the answer as `stalled`.
        if (stalled) throw NetworkError(Kind::timeout, "Read timed out" + where);
        throw NetworkError(Kind::broken, "Connection aborted" + where);
    case httplib::Error::Canceled: throw ClientError("下载已取消");
    default: throw NetworkError(Kind::other, "HTTP client error: " + httplib::to_string(e) + where);
    }
}

Json fetch_remote_version(const std::string& url) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The changing `t` makes the address differ from second to second, so a cache on the way has
    // no stored answer for it. It joins an existing query with "&" and otherwise starts one.
    const std::string full = url + (url.find('?') != std::string::npos ? "&" : "?") + "t=" + std::to_string(now.count());
    const std::string origin = scheme_and_host(full);
    if (origin.empty()) throw ClientError("版本清单地址无效：" + url);
    httplib::Client cli(origin);
    cli.set_connection_timeout(static_cast<time_t>(kManifestTimeout));
    cli.set_read_timeout(static_cast<time_t>(kManifestTimeout));
    cli.set_write_timeout(static_cast<time_t>(kManifestTimeout));
    cli.set_follow_location(true);
    const httplib::Headers headers{{"User-Agent", "VamorClient/1.0"},
                                   {"Cache-Control", "no-cache"},
                                   {"Pragma", "no-cache"},
                                   {"Accept", "application/json"}};
    std::string path = full.substr(origin.size());
    // An address without a path leaves only "?t=…" here, and a request path must begin with a
    // slash, so it becomes "/?t=…".
    if (path.empty() || path[0] != '/') path = "/" + path;
    const auto started = std::chrono::steady_clock::now();
    const auto res = cli.Get(path, headers);
    if (!res) {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The 0.05 s allows for a timer that ends slightly early: a failure after 7.96 s counts as
        // the 8 s limit, one after 3 s as a broken connection. The message names the address
        // without the added `t`.
        throw_transfer_error(static_cast<int>(res.error()), url, took + 0.05 >= kManifestTimeout);
    }
    if (res->status >= 400) throw ApiError(res->status, err_text(res->status, res->get_header_value("Content-Type"), res->body));
    // With false as the third argument, bad JSON gives a discarded value instead of an exception.
    // That value is no object either, so both cases end in the same DecodeError.
    Json parsed = Json::parse(res->body, nullptr, false);
    if (!parsed.is_object()) throw DecodeError("版本信息格式无效");
    return parsed;
}

bool has_linux_item(const Json& manifest) {
    const Json items = manifest.value("items", Json());
    return items.is_array() && std::any_of(items.begin(), items.end(), is_linux_item);
}

Json pick_download(const Json& manifest, Edition edition, const std::string& base_root, const UpdateSettings& s) {
    const Json items = manifest.value("items", Json());
    if (!items.is_array()) return nullptr;
    static const std::vector<std::string> windows_order{"green", "setup", "standalone-setup", "standalone-zip", "network-zip"};
    static const std::vector<std::string> win7_order{"win7_setup", "win7_green", "setup", "green"};
    // The preferred id must match exactly, while is_linux_item accepts any id beginning with
    // "linux". A manifest with only "linux_rpm" therefore has a Linux item but gives no preferred
    // download.
    static const std::vector<std::string> linux_order{"linux_deb"};
    const auto& order = edition == Edition::linux ? linux_order : edition == Edition::win7 ? win7_order : windows_order;
    std::vector<std::size_t> candidates;
    for (const std::string& id : order) {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].is_object() && text_of(items[i].value("id", Json())) == id) last = i;
        if (last) candidates.push_back(*last);
    }
    // The Linux build prefers its package alone; the Windows variants try every other item too.
    if (edition != Edition::linux)
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].is_object() && std::find(candidates.begin(), candidates.end(), i) == candidates.end())
                candidates.push_back(i);
    // The first pass takes only ready items and the second takes the rest, so readiness outranks
    // the order of ids. With "green" marked has_file false and "setup" carrying a url, "setup" is
    // chosen.
    for (const bool ready_only : {true, false})
        for (const std::size_t i : candidates) {
            const Json& item = items[i];
            if (ready_only && !ready(item)) continue;
            const std::string id = text_of(item.value("id", Json()));
            if (edition == Edition::win7) {
                // Candidates for win7 include all other items too, so those are filtered here:
                // "win7" in the id or name passes, as do the plain ids "setup" and "green".
                const bool marked = ascii_lower(id).find("win7") != std::string::npos ||
                                    ascii_lower(text_of(item.value("name", Json()))).find("win7") != std::string::npos;
                if (!marked && id != "setup" && id != "green") continue;
            }
            std::string url = absolute_url(text_of(item.value("url", Json())), base_root, s);
            // An item without its own address is fetched from the source that published it, by id.
            // Without a base this is skipped and the next candidate is tried.
            if (url.empty() && !trim(base_root).empty())
                url = absolute_url("/api/pc/download/" + (id.empty() ? std::string("green") : id), base_root, s);
            if (url.empty()) continue;
            Json copy = item;
            copy["url"] = url;
            return copy;
        }
    return nullptr;
}

Json check_result(const Json& manifest, const std::string& local, const std::string& source,
                  const std::string& source_url, Edition edition, const UpdateSettings& s) {
    const std::string remote = version_of(manifest);
    const std::string base = scheme_and_host(source_url);
    Json items = Json::array();
    if (const Json list = manifest.value("items", Json()); list.is_array())
        for (const Json& item : list) {
            if (!item.is_object() || (edition == Edition::linux && !is_linux_item(item))) continue;
            Json copy = item;
            // An item with a blank url stays in the list with "", and the dialog leaves it out of
            // its buttons.
            copy["url"] = absolute_url(text_of(item.value("url", Json())), base, s);
            items.push_back(std::move(copy));
        }
    const bool no_linux = edition == Edition::linux && !has_linux_item(manifest);
    std::string message = text_of(manifest.value("message", Json()));
    if (message.empty()) message = text_of(manifest.value("notes", Json()));
    const std::string portal = text_of(manifest.value("portalUrl", Json()));
    Json r = Json::object();
    r["ok"] = true;
    r["local"] = local;
    r["remote"] = remote;
    // A higher version without a Linux package is not offered. `same` is still worked out from the
    // versions alone, so both can be false although the remote version is higher.
    r["newer"] = !no_linux && is_newer(remote, local);
    r["same"] = same_version(remote, local);
    r["force"] = truthy(manifest.value("force", Json(false)));
    r["message"] = message;
    r["updatedAt"] = manifest.contains("updatedAt") && !manifest["updatedAt"].is_null() ? value_text(manifest["updatedAt"]) : "";
    r["preferred"] = pick_download(manifest, edition, base, s);
    r["items"] = std::move(items);
    r["portal"] = portal.empty() ? s.portal_page : portal;
    r["source"] = source;
    r["source_url"] = source_url;
    r["raw"] = manifest;
    r["win7"] = edition == Edition::win7;
    // The key exists only for the Linux edition. check_update reads it with get<bool>() under the
    // same edition test, so the two conditions must stay alike.
    if (edition == Edition::linux) r["no_linux_package"] = no_linux;
    return r;
}

Json check_update(const std::string& local_version, Edition edition, const LanView& lan, const UpdateSettings& s) {
    const std::string local = trim(local_version).empty() ? local_app_version() : trim(local_version);
    Json best;
    std::string last_error;
    for (const auto& [url, label] : candidate_version_urls(lan, s)) {
        Json manifest;
        try {
            manifest = fetch_remote_version(url);
        } catch (const std::exception& e) {
            // Only the latest failure is kept, and it is thrown only if `best` is still null after
            // the last source.
            last_error = e.what();
            continue;
        }
        if (version_of(manifest).empty()) continue;
        Json r = check_result(manifest, local, label, url, edition, s);
        if (best.is_null()) {
            best = std::move(r);
            continue;
        }
        if (edition == Edition::linux) {
            const bool has = !r["no_linux_package"].get<bool>(), best_has = !best["no_linux_package"].get<bool>();
            // Having a Linux package outranks the version: a source with 1.9.0 and a package beats
            // one with 2.0.0 and none. Only when both have one, or both lack one, do the versions
            // decide.
            if (has != best_has) {
                if (has) best = std::move(r);
                continue;
            }
        }
        const auto key = parse_version(r["remote"]), best_key = parse_version(best["remote"]);
        // On equal versions the public source replaces a LAN one. In other ties the source asked
        // first stays.
        if (key > best_key || (key == best_key && label == "外网" && best["source"] == "内网")) best = std::move(r);
    }
    if (!best.is_null()) return best;
    throw ClientError(last_error.empty() ? "未获取到版本清单" : last_error);
}

// ---- Addresses ----

void open_address(const std::string& given) {
    const std::string url = trim(given);
    // Testing the scheme first keeps local paths and other kinds of address from reaching the
    // desktop's opener through this function.
    if (!has_scheme(url)) throw std::runtime_error("只能打开以 http:// 或 https:// 开头的地址：" + url);
    if (!platform::open_in_viewer(url)) throw std::runtime_error("无法启动浏览器（xdg-open）");
}

std::string describe_failure(const std::exception& e) { return error_kind(e) + ": " + e.what(); }

}  // namespace vamor::client::update
