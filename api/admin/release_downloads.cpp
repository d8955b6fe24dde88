/*
 * Describes and delivers the phone and PC packages found in the release folders. Each request
 * looks the folder up again, reads its version.json and resolves file names through file_inside
 * before touching a file. The version routes fall back to defaults when folder or description is
 * missing, while the download routes answer 404. Both sides take fallback names from apk_name and
 * default_file, so what a version reply announces and what a download looks for stay in agreement.
 */
#include "api/admin/release_downloads.hpp"

#include <filesystem>
#include <initializer_list>

#include "api/file_inside.hpp"
#include "api/admin/release_folder.hpp"
#include "common/text.hpp"
#include "platform/paths.hpp"

namespace vamor::api {
namespace {
namespace fs = std::filesystem;

// Serves both as the file to look for when the description names none and as the name the phone
// saves the download under.
constexpr const char* kDefaultApk = "vamor-mobile.apk";
constexpr const char* kApkType = "application/vnd.android.package-archive";
constexpr const char* kNoApk = "还没有可安装的手机安装包";

// The search starts at the executable's own folder and climbs from there.
std::optional<fs::path> release_folder(std::string_view kind) {
    return find_release_folder(kind, platform::executable_dir());
}

// Text of a description value: strings, numbers and booleans; empty for anything else.
std::string text_value(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    return web::json_to_text(*it).value_or("");
}

// The first of `keys` with a non-empty text value.
std::string first_text(const Json& object, std::initializer_list<const char*> keys) {
    // The order of `keys` is the order of preference; an empty value counts as missing.
    for (const char* key : keys)
        if (auto v = text_value(object, key); !v.empty()) return v;
    return {};
}

// A missing key or a value that does not convert to a boolean means false.
bool flag_value(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && web::json_to_bool(*it).value_or(false);
}

std::string apk_name(const Json& description) {
    const std::string name = trim(text_value(description, "apk"));
    return name.empty() ? kDefaultApk : name;
}

// The file an item id stands for when the description names none.
std::string default_file(const std::string& id) { return id == "green" ? "vamor.zip" : id + ".bin"; }

std::string package_type(const std::string& file_name) {
    // Matched on a lower-cased copy, so "Setup.EXE" is recognised too.
    const std::string lower = ascii_lower(file_name);
    if (lower.ends_with(".zip")) return "application/zip";
    if (lower.ends_with(".exe")) return "application/vnd.microsoft.portable-executable";
    return "application/octet-stream";
}

void mobile_app_version(App& app) {
    app.get("/api/app/version", [](Request&) -> Reply {
        const auto folder = release_folder("mobile");
        // Without a folder the description is an empty object, so the lookups below give version
        // 0, empty texts and false.
        const Json d = folder ? read_release_description(*folder) : Json::object();
        const auto apk = folder ? file_inside(*folder, apk_name(d)) : std::nullopt;
        // Indexing a constant object with a missing key is undefined, hence the test for the key
        // first.
        const auto code = d.contains("version_code") ? web::json_to_int(d["version_code"]) : std::nullopt;
        return Json{{"ok", true},
                    {"version_code", code.value_or(0)},
                    {"version_name", text_value(d, "version_name")},
                    {"notes", text_value(d, "notes")},
                    {"force", flag_value(d, "force")},
                    {"apk_url", "/api/app/apk"},
                    {"has_apk", apk.has_value()},
                    {"apk_size", apk ? file_size_or_zero(*apk) : 0}};
    });
}

void mobile_app_apk(App& app) {
    app.get("/api/app/apk", [](Request&) -> Reply {
        const auto folder = release_folder("mobile");
        if (!folder) throw HttpError(404, kNoApk);
        const auto apk = file_inside(*folder, apk_name(read_release_description(*folder)));
        if (!apk) throw HttpError(404, kNoApk);
        // A file can vanish or become unreadable after file_inside found it; the runtime_error
        // then turns into the same 404.
        try {
            return Reply::file(*apk, kApkType, kDefaultApk);
        } catch (const std::runtime_error&) {
            throw HttpError(404, kNoApk);
        }
    });
}

void pc_app_version(App& app) {
    app.get("/api/pc/version", [](Request&) -> Reply {
        const auto folder = release_folder("pc");
        const Json d = folder ? read_release_description(*folder) : Json::object();
        Json items = Json::array();
        // `folder` is tested here because the loop dereferences it.
        if (const auto it = d.find("items"); folder && it != d.end() && it->is_array()) {
            for (const auto& entry : *it) {
                if (!entry.is_object()) continue;
                // Starts from a copy, so further keys of the entry reach the client unchanged.
                Json item = entry;
                std::string id = trim(text_value(entry, "id"));
                // An entry with neither id nor file gets the file "vamor.zip" and the url
                // "/api/pc/download/green".
                if (id.empty()) id = "green";
                std::string file = trim(text_value(entry, "file"));
                if (file.empty()) file = default_file(id);
                const auto path = file_inside(*folder, file);
                item["file"] = file;
                item["has_file"] = path.has_value();
                // With no file present, a size given in the description stays as it is.
                if (path) item["size"] = file_size_or_zero(*path);
                // A non-blank url in the description wins over the local download route.
                if (trim(text_value(entry, "url")).empty()) item["url"] = "/api/pc/download/" + id;
                items.push_back(std::move(item));
            }
        }
        // Either spelling is accepted, the first one preferred, and the reply repeats the value
        // under both names.
        const std::string version = first_text(d, {"versionName", "version"});
        const std::string notes = first_text(d, {"message", "notes"});
        return Json{{"ok", true},
                    {"versionName", version},
                    {"version", version},
                    {"message", notes},
                    {"notes", notes},
                    {"updatedAt", text_value(d, "updatedAt")},
                    {"items", std::move(items)},
                    {"portalUrl", text_value(d, "portalUrl")},
                    {"force", flag_value(d, "force")}};
    });
}

void pc_app_download(App& app) {
    app.get("/api/pc/download/{item_id}", [](Request& rq) -> Reply {
        const auto folder = release_folder("pc");
        if (!folder) throw HttpError(404, "还没有 PC 升级目录");
        // Both sides are trimmed and lower-cased, so "Green" finds the entry "green".
        const std::string wanted = ascii_lower(trim(rq.path_text("item_id")));
        const Json d = read_release_description(*folder);
        std::string file;
        if (const auto it = d.find("items"); it != d.end() && it->is_array()) {
            for (const auto& entry : *it) {
                if (!entry.is_object() || ascii_lower(trim(text_value(entry, "id"))) != wanted) continue;
                file = trim(text_value(entry, "file"));
                // The first entry with the id decides, even if it names no file.
                break;
            }
        }
        // Reached with an unknown id as well: "setup" becomes "setup.bin", which must still exist
        // inside the folder.
        if (file.empty()) file = default_file(wanted);
        const std::string missing = "还没有可下载的 PC 安装包：" + file;
        const auto path = file_inside(*folder, file);
        if (!path) throw HttpError(404, missing);
        // Just the last path component is offered to the client: "win/vamor.zip" is saved as
        // "vamor.zip".
        const std::string name = fs::path(file).filename().string();
        try {
            return Reply::file(*path, package_type(name), name);
        } catch (const std::runtime_error&) {
            throw HttpError(404, missing);
        }
    });
}

}  // namespace

void register_release_downloads(App& app, const Services&) {
    mobile_app_version(app);
    mobile_app_apk(app);
    pc_app_version(app);
    pc_app_download(app);
}

}  // namespace vamor::api
