// Encrypted backups, restore and clearing over real HTTP on a real database: a round trip that
// must give back every table as it was, backups that must not change anything when they cannot be
// read, clearing that removes only the files the system stored, and tokens that die with a restore.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "api/admin/backup_file.hpp"
#include "api/admin/backup_zip.hpp"
#include "platform/atomic_file.hpp"
#include "support/register_helpers.hpp"
#include "support/scoped_env.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kPassword = "backup-pass-1";

// Every live table: its rows as sorted JSON lines (row count and content in one value). The
// restore's own log row, the signing secret (a restore replaces it on purpose) and the time of the
// last backup (every safety backup stamps it) are left out.
std::map<std::string, std::vector<std::string>> snapshot(const ApiServer& api) {
    auto block = api.storage().block();
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& table : api::list_live_tables(block.conn())) {
        auto& lines = out[table];
        for (const auto& row : block->fetch_all("SELECT * FROM " + api::quoted_table(table))) {
            if (table == "op_logs" && row["action"] == "restore") continue;
            if (table == "app_settings" && (row["k"] == "jwt_secret" || row["k"] == "last_backup_at")) continue;
            lines.push_back(row.dump());
        }
        std::sort(lines.begin(), lines.end());
    }
    return out;
}

void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

class BackupTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path uploads = tmp.path() / "uploads";
    fs::path backups = uploads / "backups";  // inside the upload folder: clearing must still spare it
    ScopedEnv upload_env{"VAMOR_UPLOAD_DIR", uploads.string()};
    ScopedEnv backup_env{"VAMOR_BACKUP_DIR", backups.string()};
    ApiServer api;

    void SetUp() override { fs::create_directories(backups); }

    // A register with texts, numbers, dates, NULLs and links between tables.
    void seed() {
        const auto group = make_group(api, "第一组");
        const auto house = exec(api, "INSERT INTO houses(building, unit, room_no, address, lat, lng) VALUES(%s,%s,%s,%s,%s,%s)",
                                {"3栋", "1单元", "101", "幸福路 8 号", 28.1234567, 112.5});
        const auto hh = make_household(api, "H001", "张三", house, group);
        const auto head = exec(api, "INSERT INTO residents(household_id, name, id_card, phone, relation, life_status, birth_date) "
                                    "VALUES(%s,%s,%s,%s,%s,%s,%s)",
                               {hh, "张三", "430102199001011234", "13800001111", "户主", "在世", "1990-01-01"});
        make_member(api, hh, "李四", "配偶");
        exec(api, "INSERT INTO attachments(entity_type, entity_id, file_name, stored_name) VALUES(%s,%s,%s,%s)",
             {"resident", head, "户口本.jpg", "20260101_a.jpg"});
        exec(api, "INSERT INTO app_settings(k, v) VALUES(%s,%s)", {"village_intro", "村情简介"});
        api.add_user("clerk", "staff", "Clerk#Pass1");
    }

    std::string make_backup() {
        const auto r = api.post("/api/backups", {{"password", kPassword}});
        EXPECT_EQ(r.status, 200) << r.body;
        return value_text(r.json["name"]);
    }

    HttpReply restore(const std::string& name, const std::string& password, bool backup_first = false,
                      const std::string& confirm = "恢复备份") {
        return api.post("/api/backups/" + name + "/restore",
                        {{"confirm_text", confirm}, {"backup_first", backup_first}, {"password", password}});
    }

    std::size_t backup_count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(backups), fs::directory_iterator()));
    }

    // Every file under the upload folder and the backup folder.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The administrator signed in afresh: a restore ends every earlier token.
    httplib::Headers admin_again() const {
        const auto login = api.post("/api/login", {{"username", "admin"}, {"password", kAdminPassword}}, As::anon);
        return {{"Authorization", "Bearer " + value_text(login.json["token"])}};
    }

    std::string last_backup_at() const {
        const auto status = api.send("GET", "/api/security/status", std::nullopt, As::anon, admin_again());
        EXPECT_EQ(status.status, 200) << status.body;
        return value_text(status.json["last_backup_at"]);
    }
};

TEST_F(BackupTest, ClearThenRestoreGivesBackEveryTableAndEndsOldTokens) {
    seed();
    const auto before = snapshot(api);
    const std::string name = make_backup();
    ASSERT_FALSE(name.empty());
    const std::string old_token = api.token(As::admin);

    const auto cleared = api.post("/api/security/clear-database", {{"confirm_text", " 清空数据库 "}, {"backup_first", false}});
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.json["backup_name"], nullptr);
    EXPECT_EQ(cleared.json["cleared_tables"]["residents"], 2);
    EXPECT_EQ(cleared.json["cleared_tables"]["users_other"], 3);  // staff, viewer, clerk
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM residents"), 0);
    EXPECT_EQ(value(api, "SELECT detail FROM op_logs WHERE action='clear_database'"), "backup=-");
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM op_logs"), 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM app_settings WHERE k NOT IN ('jwt_secret','backup_interval_hours','last_backup_at')"), 0);
    EXPECT_EQ(api.get("/api/org", As::anon).json["display_title"], "Vamor系统");

    const auto restored = restore(name, kPassword, true);
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(restored.json["users_restored"], 4);
    EXPECT_EQ(restored.json["attachment_links_restored"], 1);
    EXPECT_TRUE(restored.json["safety_backup"].is_string());
    EXPECT_EQ(snapshot(api), before);

    // The restored secret was the one in use: a fresh one ends every token signed before.
    const auto me = api.send("GET", "/api/me", std::nullopt, As::admin);
    EXPECT_EQ(me.status, 401);
    EXPECT_EQ(me.detail(), "登录已失效");
    const auto login = api.post("/api/login", {{"username", "admin"}, {"password", kAdminPassword}}, As::anon);
    EXPECT_EQ(login.status, 200);
    (void)old_token;
}

TEST_F(BackupTest, UnreadableBackupsChangeNothing) {
    seed();
    const std::string name = make_backup();
    const std::string bytes = platform::read_file(backups / name);
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x01;
    write(backups / "vamor_backup_flipped.vbak", flipped);
    write(backups / "vamor_backup_short.vbak", bytes.substr(0, 20));
    write(backups / "vamor_backup_plain.zip", "this is no archive");
    exec(api, "UPDATE residents SET name=%s WHERE name=%s", {"王五", "李四"});  // the database differs from the backup
    const auto before = snapshot(api);

    struct Case {
        std::string name, password;
        int status;
        std::string detail;
    };
    const std::vector<Case> cases{
        {name, "wrong-password", 400, "备份密码错误或文件已损坏"},
        {"vamor_backup_flipped.vbak", kPassword, 400, "备份密码错误或文件已损坏"},
        {"vamor_backup_short.vbak", kPassword, 400, "不是加密备份文件"},
        {"vamor_backup_missing.vbak", kPassword, 404, "备份不存在"},
        {"vamor_backup_..%5Cx.vbak", kPassword, 400, "非法文件名"},
        {"other.vbak", kPassword, 400, "非法文件名"},
    };
    // A refused restore writes nothing, not even the safety backup it was asked for (one sealed
    // with a mistyped password could never be opened), nor the time of the last backup.
    const auto last = [&] { return api.get("/api/security/status").json["last_backup_at"]; };
    const Json last_before = last();
    const auto before_files = files();
    for (const bool backup_first : {false, true}) {
        for (const auto& c : cases) {
            const auto r = restore(c.name, c.password, backup_first);
            EXPECT_EQ(r.status, c.status) << c.name;
            EXPECT_EQ(r.detail(), c.detail) << c.name;
        }
        const auto plain = restore("vamor_backup_plain.zip", kPassword, backup_first);
        EXPECT_EQ(plain.status, 400);
        EXPECT_TRUE(plain.detail().starts_with("无法打开备份包：")) << plain.detail();
        EXPECT_EQ(restore(name, kPassword, backup_first, "恢复").detail(), "请输入「恢复备份」四字确认");
        EXPECT_EQ(files(), before_files) << "backup_first " << backup_first;
    }
    EXPECT_EQ(last(), last_before);
    EXPECT_EQ(snapshot(api), before);
    EXPECT_EQ(api.get("/api/me").status, 200);  // nothing replaced the signing secret
}

// The last backup stays the newest there is when an older one is restored, whatever time the
// restored document holds; every PC of a shared database reads it from there.
TEST_F(BackupTest, TheLastBackupStaysTheNewestAfterARestore) {
    seed();
    const std::string older = make_backup();  // its document holds no last backup yet
    exec(api, "UPDATE residents SET name=%s WHERE name=%s", {"王五", "李四"});
    make_backup();
    const std::string newest = last_backup_at();
    ASSERT_FALSE(newest.empty());

    ASSERT_EQ(restore(older, kPassword).status, 200);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM residents WHERE name='李四'"), 1);
    EXPECT_EQ(last_backup_at(), newest);

    // A database that lost the time learns it from the newest backup the folder holds; an uploaded
    // file tells when it was uploaded, not when it was made, and does not count.
    exec(api, "DELETE FROM app_settings WHERE k='last_backup_at'");
    fs::copy_file(backups / older, backups / "vamor_backup_20300102_030405_2.vbak");
    fs::copy_file(backups / older, backups / "vamor_backup_20310101_000000_upload.vbak");
    const Json body{{"confirm_text", "恢复备份"}, {"backup_first", false}, {"password", kPassword}};
    ASSERT_EQ(api.send("POST", "/api/backups/" + older + "/restore", body.dump(), As::anon, admin_again()).status, 200);
    EXPECT_EQ(last_backup_at(), "2030-01-02 03:04:05");
}

TEST_F(BackupTest, ClearingRemovesOnlyTheFilesTheSystemStored) {
    seed();
    fs::create_directories(uploads / "docs_seal");
    write(uploads / "20260101_a.jpg", "photo");
    write(uploads / "docs_seal" / "seal.png", "seal");
    write(uploads / "notes.txt", "a clerk's own file");
    write(tmp.path() / "outside.txt", "outside the upload folder");
    const std::string name = make_backup();
    // Rows that name files the clearing must never touch.
    exec(api, "INSERT INTO attachments(entity_type, stored_name) VALUES('resident', %s)", {"backups/" + name});
    exec(api, "INSERT INTO id_documents(resident_id, stored_name) VALUES(1, %s)", {"../outside.txt"});
    exec(api, "INSERT INTO app_settings(k, v) VALUES('docs_seal_file', 'seal.png')");

    expect_refusals(api, {{"POST", "/api/security/clear-database", {{"confirm_text", "清空"}}, As::admin, 400,
                           "请输入「清空数据库」四字确认"},
                          {"POST", "/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"password", "12345"}},
                           As::admin, 400, "勾选备份时，请填写至少 6 位备份密码"},
                          {"POST", "/api/security/clear-database", {{"confirm_text", "清空数据库"}}, As::staff, 403, ""}});
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM residents"), 2);

    const auto r = api.post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"password", kPassword}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["upload_files_removed"], 2);
    EXPECT_TRUE(r.json["backup_name"].is_string());
    EXPECT_FALSE(fs::exists(uploads / "20260101_a.jpg"));
    EXPECT_FALSE(fs::exists(uploads / "docs_seal" / "seal.png"));
    EXPECT_TRUE(fs::exists(uploads / "docs_seal"));
    EXPECT_TRUE(fs::exists(uploads / "notes.txt"));
    EXPECT_TRUE(fs::exists(tmp.path() / "outside.txt"));
    EXPECT_TRUE(fs::exists(backups / name));
    EXPECT_TRUE(fs::exists(backups / value_text(r.json["backup_name"])));
}

TEST_F(BackupTest, BackupFilesListDownloadUploadAndAutomatic) {
    const auto first = api.post("/api/backups/auto", {{"password", kPassword}, {"conn_prefs", {{"mysql_host", " db.lan "}, {"mysql_port", "x"}}}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["skipped"], false);
    EXPECT_EQ(first.json["mysql_host"], "db.lan");
    const std::string name = value_text(first.json["name"]);
    EXPECT_EQ(api.post("/api/backups/auto", {{"password", kPassword}}).json["skipped"], true);
    exec(api, "INSERT INTO app_settings(k, v) VALUES('backup_interval_hours', '0')");
    exec(api, "UPDATE app_settings SET v=%s WHERE k='last_backup_at'", {"2000-01-01 00:00:00"});
    EXPECT_EQ(api.post("/api/backups/auto", {{"password", kPassword}}).json["skipped"], false);

    // Two backups of the same second both stay.
    const auto again = make_backup();
    EXPECT_NE(again, name);
    const auto list = api.get("/api/backups").json;
    EXPECT_EQ(list["items"].size(), backup_count());
    EXPECT_EQ(list["items"][0]["encrypted"], true);

    const auto file = api.get("/api/backups/" + name);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, platform::read_file(backups / name));
    EXPECT_EQ(api.get("/api/backups/" + name, As::staff).status, 403);

    const auto upload = [&](const std::string& filename, const std::string& content, const std::string& password) {
        auto client = api.client(As::admin);
        const httplib::MultipartFormDataItems items{{"file", content, filename, "application/octet-stream"},
                                                    {"password", password, "", ""}};
        return reply_of(client->Post("/api/backups/upload", items));
    };
    const auto good = upload("mine.zip", file.body, kPassword);  // the magic, not the name, decides
    ASSERT_EQ(good.status, 200) << good.body;
    EXPECT_TRUE(value_text(good.json["name"]).ends_with("_upload.vbak"));
    EXPECT_EQ(good.json["encrypted"], true);
    EXPECT_TRUE(fs::exists(backups / value_text(good.json["name"])));
    const std::size_t files = backup_count();
    EXPECT_EQ(upload("x.vbak", "no container here at all, only text", kPassword).detail(), "不是加密备份文件");
    EXPECT_EQ(upload("x.vbak", file.body, "wrong-password").detail(), "备份密码错误或文件已损坏");
    EXPECT_EQ(upload("x.txt", file.body, kPassword).detail(), "请上传 .vbak 加密备份（或旧版 .zip）");
    EXPECT_EQ(backup_count(), files);
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// A plain archive of one member whose CRC, in the local header and in the directory, no longer
// matches the member's text.
std::string with_wrong_crc(std::string zip) {
    zip[14] ^= 0x01;
    zip[le32(zip, zip.size() - 22 + 16) + 16] ^= 0x01;
    return zip;
}

// The check of an uploaded plain archive reads the document without keeping its rows: what it
// answers and what it refuses must be what the whole document says.
TEST_F(BackupTest, UploadedArchivesAreCheckedByTheirDocument) {
    const std::string rows = R"([{"id": 1, "name": "张三", "tags": {"tables": {"x": 1}}}, {"id": 2, "name": "李四"}])";
    const std::string good = R"({"meta": {"tables": {"a": 1, "b": 2}}, "exported_at": "2026-01-02 03:04:05",
        "tables": {"residents": )" + rows + R"(, "households": [], "grids": {"error": "no such table: grids"}, "notes": "x"},
        "conn_prefs": {"mysql_host": "db"}})";
    struct Case {
        std::string label, member, text;
        int status;
        std::string detail;
        bool zip_damaged = false;
    };
    const std::vector<Case> cases{
        {"whole document", "vamor_backup_1.json", good, 200, ""},
        {"tables empty", "b.json", R"({"tables": {}, "exported_at": "x"})", 400, "备份格式无效：缺少 tables"},
        {"tables a list", "b.json", R"({"tables": [{"residents": []}]})", 400, "备份格式无效：缺少 tables"},
        {"tables only nested", "b.json", R"({"meta": {"tables": {"residents": []}}})", 400, "备份格式无效：缺少 tables"},
        {"a list at the top", "b.json", R"([{"tables": {"residents": []}}])", 400, "备份格式无效：缺少 tables"},
        {"no JSON member", "b.txt", good, 400, "备份包内没有 JSON 数据"},
        {"member text damaged", "b.json", good, 400, "", true},
        {"truncated JSON, damaged too", "b.json", good.substr(0, good.size() / 2), 400, "", true},
    };
    auto client = api.client(As::admin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto zip = api::zip_deflated_member(c.member, c.text, 1);
        ASSERT_TRUE(zip);
        if (c.zip_damaged) *zip = with_wrong_crc(*zip);
        const std::size_t files = backup_count();
        const httplib::MultipartFormDataItems items{{"file", *zip, "old.zip", "application/zip"}, {"password", "", "", ""}};
        const auto r = reply_of(client->Post("/api/backups/upload", items));
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.json["table_count"], 4);
            EXPECT_EQ(r.json["exported_at"], "2026-01-02 03:04:05");
            EXPECT_EQ(r.json["encrypted"], false);
            EXPECT_EQ(platform::read_file(backups / value_text(r.json["name"])), *zip);
            EXPECT_EQ(backup_count(), files + 1);
            continue;
        }
        if (c.zip_damaged) EXPECT_TRUE(r.detail().starts_with("无法打开备份包：")) << r.detail();
        else EXPECT_EQ(r.detail(), c.detail);
        EXPECT_EQ(backup_count(), files);
    }
    // Text that is no JSON in an intact archive is a failure of the service's own, and the file stays
    // where the list shows it.
    const auto bad = api::zip_deflated_member("b.json", good.substr(0, good.size() / 2), 1);
    const std::size_t files = backup_count();
    const auto r = reply_of(client->Post("/api/backups/upload",
                                         httplib::MultipartFormDataItems{{"file", *bad, "old.zip", "application/zip"}, {"password", "", "", ""}}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(backup_count(), files + 1);
}

// Backups made where the service keeps them by default, in its data folder: no other local account
// may list their names or read them, so every folder there is 0700 and every file 0600.
TEST(BackupFolderTest, TheDataFolderStaysTheOwnersAloneAfterABackup) {
    ScopedEnv no_backup_dir{"VAMOR_BACKUP_DIR", std::nullopt};
    ScopedEnv no_upload_dir{"VAMOR_UPLOAD_DIR", std::nullopt};
    ApiServer api;
    const auto r = api.post("/api/backups", {{"password", kPassword}});
    ASSERT_EQ(r.status, 200) << r.body;
    const fs::path data = api.storage().dir();
    ASSERT_TRUE(fs::exists(data / "backups" / value_text(r.json["name"])));
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        if (S_ISLNK(st.st_mode)) continue;
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
    }
}

}  // namespace
}  // namespace vamor::test
