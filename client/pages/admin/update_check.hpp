// The update check: which published release is the newest that suits this client, asked of every
// data service on the LAN (GET /api/pc/version) and then of the publisher's public manifest. The
// addresses of the publisher's hosts and its signing key are settings (`update` in
// client_settings.json); none is built in. Also the start-up prompt that offers a newer release
// once per main page.
#pragma once

#include <functional>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {
class MainPage;
}

namespace vamor::client::update {

// `update` of client_settings.json, read at each check and each download.
struct UpdateSettings {
    std::string manifest_url;                  // PUBLIC_VERSION_URL; empty: only the LAN is asked
    std::string portal_page;                   // PORTAL_PAGE
    std::string cdn_prefix;                    // COS_CDN_PREFIX
    std::vector<std::string> legacy_prefixes;  // rewritten onto cdn_prefix
    std::string public_key;                    // PEM of the publisher's Ed25519 key
};
UpdateSettings load_update_settings();

// Which downloads suit the client: the Windows variants of the published manifests, or this
// Linux build (items whose id begins with "linux"; only "linux_deb" is preferred).
enum class Edition { windows, win7, linux };

inline constexpr double kManifestTimeout = 8;

// ---- Versions ----
std::vector<long long> parse_version(const std::string& text);
bool is_newer(const std::string& remote, const std::string& local);
bool same_version(const std::string& a, const std::string& b);
// VAMOR_APP_VERSION, else the first line of app_version.txt beside the executable (or in its
// `_internal`), else APP_VERSION: the running version is never offered as new.
std::string local_app_version();

// ---- Sources and addresses ----
// What the LAN sources are made of: VAMOR_API_URL, this PC's connection preferences (none when
// they could not be read) and LAN addresses, and the port of the LAN services.
struct LanView {
    std::string api_url;
    std::optional<std::pair<std::string, std::string>> prefs;  // (mode, remote_url)
    std::vector<std::string> lan_ips;
    int port = 18765;
};
// VAMOR_API_URL, VAMOR_LOCAL_PORT and the given preferences and addresses.
LanView lan_view(std::function<std::pair<std::string, std::string>()> prefs,
                 std::function<std::vector<std::string>()> lan_ips);
std::vector<std::string> hub_roots(const LanView& lan);
// (manifest address, "内网" / "外网") in the order asked.
std::vector<std::pair<std::string, std::string>> candidate_version_urls(const LanView& lan, const UpdateSettings& s);
// `url` made absolute against `base_root` and moved off legacy download prefixes.
std::string absolute_url(const std::string& url, const std::string& base_root, const UpdateSettings& s);
// Scheme and host (with port) of an absolute address; "" when it has none.
std::string scheme_and_host(const std::string& url);

// ---- Manifests ----
// GET of one manifest (8 s, cache parameter t added); throws ClientError ("版本信息格式无效" for
// an answer that is not a JSON object).
Json fetch_remote_version(const std::string& url);
// The preferred download of `manifest` for `edition` (a copy with an absolute `url`), or null.
Json pick_download(const Json& manifest, Edition edition, const std::string& base_root, const UpdateSettings& s);
// A failure of the HTTP library (its error number) as the client's failure with a Chinese what();
// `stalled` when the time limit ran out.
[[noreturn]] void throw_transfer_error(int error, const std::string& url, bool stalled);
// "<kind>: <message>" of a failure, for the log.
std::string describe_failure(const std::exception& e);
// Whether `manifest` has an item of the Linux build.
bool has_linux_item(const Json& manifest);

// The check result: ok, local, remote, newer, same, force, message, updatedAt, preferred, items,
// portal, source, source_url, raw, win7, and for the Linux build no_linux_package (true when no
// source published a Linux package: then newer is false).
Json check_result(const Json& manifest, const std::string& local, const std::string& source,
                  const std::string& source_url, Edition edition, const UpdateSettings& s);
// Asks every source in order and keeps the best answer; throws ClientError with the last
// source's failure, or "未获取到版本清单" when none failed and none gave a version.
Json check_update(const std::string& local_version, Edition edition, const LanView& lan, const UpdateSettings& s);

// ---- The package download ----
inline constexpr int kStallSeconds = 120;
inline constexpr std::uint64_t kMinPackageBytes = 1024;
// "正在下载… <P>%（<K> KB）" with the size known, else "正在下载… <K> KB".
std::string progress_text(std::uint64_t received, std::uint64_t size);
struct Downloaded {
    std::filesystem::path file;
    std::string digest;  // SHA-256 of the file, 32 bytes, computed as it arrived
};
// Streams `url` (User-Agent VamorClient/1.0) into platform::updates_dir() under
// platform::package_file_name(url), replacing an older file whole; `progress(text)` runs on this
// thread at most 10 times a second. Throws ClientError: an error status, a stall of
// `stall_seconds`, a body shorter than announced, or under 1024 bytes ("下载文件无效，请改用浏览器下载").
Downloaded download_package(const std::string& url, const std::function<void(const std::string&)>& progress,
                            int stall_seconds = kStallSeconds);

// ---- Addresses opened for the user ----
// Hands `url` to xdg-open as one argument when it begins with http:// or https://; throws
// std::runtime_error with the Chinese reason otherwise or when the browser cannot be started.
void open_address(const std::string& url);

// ---- The start-up prompt ----
// The check of the prompt on a worker thread; the prompt itself on the Tk thread, unless the
// release was offered in this session already (admin::offer_update). Log lines go to
// _vamor_boot_proof.txt as "<time> pc_update <message>".
void run_check_async(MainPage& page);
// The prompt's text and the address it opens, from a newer check result.
struct Prompt {
    std::string text, address;
};
Prompt prompt_for(const Json& result);

}  // namespace vamor::client::update
