// The source tree keeps its layers and its indexes: includes scanned from the sources against the
// dependency rules, and every source file of a folder of api/ and client/ listed in its README.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vamor {
namespace {

namespace fs = std::filesystem;

// The build has to define the macro as a path string. The tests read the tree at run time, so the
// sources must still be at that path when the test binary runs.
const fs::path kRoot = VAMOR_SOURCE_DIR;

// The feature groups of the data service; every other folder of api/ is a lower layer or the host.
const std::set<std::string> kLowerLayers{"web", "auth", "storage", "schema"};

// The extension is compared exactly, so a source named .h or .cc would be passed over by both the
// include rules and the README check.
bool is_source(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".hpp"; }

// Source files below `folder` (relative to the source root), as relative paths.
std::vector<std::string> sources_under(const std::string& folder) {
    std::vector<std::string> out;
    // The iterator throws when the folder does not exist, so a renamed top folder fails the test
    // instead of passing as empty. generic_string() writes forward slashes, which the prefixes in
    // the rules rely on.
    for (const auto& e : fs::recursive_directory_iterator(kRoot / folder))
        if (e.is_regular_file() && is_source(e.path())) out.push_back(fs::relative(e.path(), kRoot).generic_string());
    return out;
}

// Returns the targets as written, without resolving them: the rules compare prefixes such as
// "api/", so they can judge an include only when it is spelled from the source root. A target like
// "body.hpp" matches no prefix and passes. A file that cannot be opened gives an empty list.
std::vector<std::string> quoted_includes(const std::string& file) {
    // Group 1 is the path between the quotes. The anchor skips a line that starts with //, and
    // angle-bracket includes do not match.
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::ifstream in(kRoot / file);
    std::vector<std::string> out;
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, include)) out.push_back(m[1]);
    return out;
}

// "api/<folder>/…" -> "<folder>"; "" for a file at the top of api/ (the assembly and its toolkit).
std::string api_folder(const std::string& path) {
    if (!path.starts_with("api/")) return {};
    // The search starts at 4, just past "api/". For "api/web/body.hpp" the slash is at 7, so
    // substr(4, 3) gives "web"; "api/app.hpp" has no further slash and gives "".
    const auto slash = path.find('/', 4);
    return slash == std::string::npos ? std::string() : path.substr(4, slash - 4);
}

// One dependency rule: applies picks the including file, then refused judges one include of it.
// Both take paths relative to the source root, and what is the text printed with a violation.
struct Rule {
    const char* what;
    std::function<bool(const std::string& file)> applies;
    std::function<bool(const std::string& file, const std::string& target)> refused;
};

// The table is built on the first call and shared afterwards. The rules are independent of each
// other: an include is accepted when no rule that applies to the file refuses it.
const std::vector<Rule>& rules() {
    const auto under = [](std::initializer_list<const char*> folders) {
        // The names are copied into a vector because the array behind an initializer_list is gone
        // after the call, while the returned predicate lives on in the static table. The trailing
        // slash in each name keeps "common/" from matching a folder that merely begins with
        // "common".
        return [folders = std::vector<std::string>(folders.begin(), folders.end())](const std::string& f) {
            for (const auto& folder : folders)
                if (f.starts_with(folder)) return true;
            return false;
        };
    };
    // A group is recognised by exclusion, so a new folder of api/ falls under the group rule at
    // once unless it is added to kLowerLayers. The empty name, given for top-level files and paths
    // outside api/, is no group.
    const auto is_group = [](const std::string& folder) {
        return !folder.empty() && folder != "host" && !kLowerLayers.count(folder);
    };
    static const std::vector<Rule> table{
        {"common/ and platform/ include nothing from api/ or client/", under({"common/", "platform/"}),
         [](const std::string&, const std::string& t) { return t.starts_with("api/") || t.starts_with("client/"); }},
        {"web, auth, storage and schema include no feature group and not the host",
         [](const std::string& f) { return kLowerLayers.count(api_folder(f)) > 0; },
         [is_group](const std::string&, const std::string& t) {
             return t.starts_with("api/") && (is_group(api_folder(t)) || api_folder(t) == "host");
         }},
        {"a feature group includes only itself, households_residents, the toolkit and lower layers",
         [is_group](const std::string& f) { return is_group(api_folder(f)); },
         [is_group](const std::string& f, const std::string& t) {
             const std::string target = api_folder(t);
             // From api/admin/, village_affairs is another group and is refused, while
             // households_residents is exempt. The exemption runs one way: households_residents
             // may not include admin. Targets in common/ or at the top of api/ have an empty
             // folder name and pass.
             return t.starts_with("client/") || target == "host" ||
                    (is_group(target) && target != api_folder(f) && target != "households_residents");
         }},
        {"only the host, vamor-api and client/app include the host", [](const std::string&) { return true; },
         [](const std::string& f, const std::string& t) {
             // This rule applies to every file and is the one that reaches sources at the top of
             // api/, such as api/app.cpp, which are neither group nor lower layer.
             return t.starts_with("api/host/") && !f.starts_with("api/host/") && f != "api/vamor_api_main.cpp" &&
                    !f.starts_with("client/app/");
         }},
        {"the client includes nothing from api/ but client/app the host", under({"client/"}),
         [](const std::string& f, const std::string& t) {
             return t.starts_with("api/") && !(f.starts_with("client/app/") && t.starts_with("api/host/"));
         }},
        {"the list page includes no page group", under({"client/list_page/"}),
         [](const std::string&, const std::string& t) { return t.starts_with("client/pages/"); }},
        {"the client toolkit (client/ and client/tk/) includes no shell, list page, offline cache or page",
         [](const std::string& f) {
             // 7 is the length of "client/", so a path without a later slash lies directly in
             // client/: "client/dialogs.cpp" does, "client/shell/main_page.cpp" does not.
             // vamor_main.cpp is left out below because it starts the program and needs
             // client/app/.
             const bool top = f.starts_with("client/") && f.find('/', 7) == std::string::npos;
             return (top && f != "client/vamor_main.cpp") || f.starts_with("client/tk/");
         },
         [](const std::string&, const std::string& t) {
             for (const char* upper : {"client/shell/", "client/list_page/", "client/offline/", "client/pages/", "client/app/"})
                 if (t.starts_with(upper)) return true;
             return false;
         }},
    };
    return table;
}

TEST(Layers, IncludesFollowTheDependencyRules) {
    std::vector<std::string> files;
    for (const char* folder : {"common", "platform", "api", "client"})
        for (auto& f : sources_under(folder)) files.push_back(std::move(f));
    // Without any files the loops below would check nothing and the test would pass.
    ASSERT_FALSE(files.empty());
    for (const Rule& rule : rules()) {
        for (const std::string& file : files) {
            if (!rule.applies(file)) continue;
            for (const std::string& target : quoted_includes(file)) {
                // EXPECT rather than ASSERT lets one run report every violation in the tree.
                EXPECT_FALSE(rule.refused(file, target)) << file << " includes " << target << ": " << rule.what;
            }
        }
    }
}

// A rule that refuses nothing would also pass the scan of the tree, so each case here states the
// expected verdict. The paths are judged as plain strings and need not exist.
TEST(Layers, TheRulesCatchWhatTheyAreAbout) {
    const struct {
        std::string file, target;
        bool refused;
    } cases[] = {
        {"common/text.cpp", "api/storage/db.hpp", true},
        {"platform/paths.cpp", "client/look.hpp", true},
        {"api/web/body.hpp", "api/storage/db.hpp", false},
        {"api/web/body.hpp", "api/households_residents/residents.hpp", true},
        {"api/storage/db.cpp", "api/host/conn_prefs.hpp", true},
        {"api/admin/accounts.cpp", "api/households_residents/residents.hpp", false},
        {"api/admin/accounts.cpp", "api/village_affairs/notices.hpp", true},
        {"api/households_residents/houses.cpp", "api/admin/accounts.hpp", true},
        {"api/households_residents/houses.cpp", "api/host/local_server.hpp", true},
        {"api/households_residents/houses.cpp", "api/app.hpp", false},
        {"api/app.cpp", "api/admin/accounts.hpp", false},
        {"client/app/login_page.cpp", "api/host/conn_prefs.hpp", false},
        {"client/app/login_page.cpp", "api/storage/sealed_db.hpp", true},
        {"client/shell/main_page.cpp", "api/host/local_server.hpp", true},
        {"client/list_page/list_page.cpp", "client/pages/households_residents/record_forms.hpp", true},
        {"client/list_page/list_page.cpp", "client/shell/main_page.hpp", false},
        {"client/http_client.hpp", "client/shell/page_catalogue.hpp", true},
        {"client/dialogs.cpp", "client/shell/main_page.hpp", true},
        {"client/tk/tree.cpp", "client/list_page/list_page.hpp", true},
        {"client/look.cpp", "client/offline/resident_cache.hpp", true},
        {"client/tk/fit.cpp", "client/pages/admin/accounts_page.hpp", true},
        {"client/dialogs.cpp", "client/tk/widget.hpp", false},
        {"client/vamor_main.cpp", "client/app/startup.hpp", false},
        {"client/offline/offline_search.cpp", "client/shell/main_page.hpp", false},
    };
    for (const auto& c : cases) {
        bool refused = false;
        // The verdict is combined over the whole table, so a case does not show which rule refused
        // it. houses.cpp including api/host/local_server.hpp, for instance, is refused by both the
        // group rule and the host rule.
        for (const Rule& rule : rules()) refused = refused || (rule.applies(c.file) && rule.refused(c.file, c.target));
        EXPECT_EQ(refused, c.refused) << c.file << " -> " << c.target;
    }
}

// Every folder of api/ and client/ that holds source files has a README.md naming each of them
// ("`<name>.cpp`", "`<name>.hpp`" or "`<name>.hpp/.cpp`" all name both).
TEST(Readmes, EveryFolderListsItsSourceFiles) {
    // The set visits each folder once, nested ones included. A folder that holds only subfolders
    // is not entered and needs no README.
    std::set<fs::path> folders;
    for (const char* top : {"api", "client"})
        for (const auto& f : sources_under(top)) folders.insert(fs::path(f).parent_path());
    ASSERT_FALSE(folders.empty());
    for (const fs::path& folder : folders) {
        std::ifstream in(kRoot / folder / "README.md");
        ASSERT_TRUE(in) << folder << " has no README.md";
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // This walk is not recursive: a subfolder's files are checked against the README of that
        // subfolder.
        for (const auto& e : fs::directory_iterator(kRoot / folder)) {
            if (!e.is_regular_file() || !is_source(e.path())) continue;
            // For residents.cpp the text sought is a backtick followed by "residents.", so an
            // entry for either extension covers both files. The backtick rules out longer names
            // that end the same way, and the dot rules out names that merely start the same way.
            EXPECT_NE(text.find("`" + e.path().stem().string() + "."), std::string::npos)
                << (folder / e.path().filename()) << " is missing from " << (folder / "README.md");
        }
    }
}

}  // namespace
}  // namespace vamor
