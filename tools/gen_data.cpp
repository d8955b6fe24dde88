// Fills a database with realistic village register data for benchmarks and load tests:
// village groups, houses, households and residents with valid 18-digit ID-card numbers.
//
//   vamor-gen-data [--residents N] [--seed S] [--sqlite PATH] | --help
//
// Without --sqlite the storage comes from the environment (VAMOR_DB_MODE and friends). A new
// SQLite file is bootstrapped first, its administrator's password file kept beside it. The run
// is deterministic for a given seed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/db.hpp"
#include "platform/data_files.hpp"

namespace {

using vamor::Json;
using vamor::db::Params;

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱",
                                 "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯",
                                 "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "蒋", "蔡", "余", "杜", "叶"};
// Given names by gender: a man's name fits a man, a woman's a woman.
const char* const kMaleGiven[] = {"伟", "强", "磊", "军", "洋", "勇", "杰", "涛", "明", "超", "刚", "平", "建国",
                                  "建华", "志强", "国庆", "德明", "文", "斌", "宇", "浩然", "俊杰", "子轩", "海波", "永福"};
const char* const kFemaleGiven[] = {"芳", "娜", "敏", "静", "丽", "艳", "娟", "霞", "秀英", "桂英", "海燕", "红梅",
                                    "小红", "春华", "玉兰", "欣怡", "子涵", "雨桐", "淑珍", "美玲"};
const char* const kEducation[] = {"小学", "初中", "高中", "中专", "大专", "本科", "文盲或半文盲"};

// The check character of an 18-digit ID-card number from its first 17 digits.
char id_check_char(const std::string& first17) {
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char map[] = "10X98765432";
    int sum = 0;
    for (int i = 0; i < 17; ++i) sum += (first17[static_cast<std::size_t>(i)] - '0') * weights[i];
    return map[sum % 11];
}

// No one is born after this year: every birth date lies in the past.
constexpr int kLatestBirthYear = 2024;

struct Member {
    std::string name;
    bool male;
    int year;
    const char* relation;
};

struct Gen {
    std::mt19937 rng;
    int next_seq = 0;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    std::string name(const std::string& surname, bool male) {
        return surname + (male ? kMaleGiven[pick(std::size(kMaleGiven))] : kFemaleGiven[pick(std::size(kFemaleGiven))]);
    }
    std::string surname() { return kSurnames[pick(std::size(kSurnames))]; }

    // A valid number for a birth year and gender; the sequence keeps numbers distinct.
    std::string id_card(int year, bool male, std::string& birth_date) {
        const int month = 1 + pick(12), day = 1 + pick(28);
        birth_date = fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
        int seq = (next_seq++ % 500) * 2 + (male ? 1 : 0);
        const int region = 430000 + 100 * (1 + next_seq / 500 % 99) + 21;
        std::string first17 = fmt::format("{:06d}{:04d}{:02d}{:02d}{:03d}", region, year, month, day, seq % 1000);
        return first17 + id_check_char(first17);
    }

    std::string phone() { return fmt::format("1{}{:09d}", 3 + pick(7), pick(1000000000)); }

    // A household of `size` as a village has them: the head; a spouse of the other gender; then
    // children at least 20 years younger than both; where the children are old enough, a
    // grandchild at least 20 years younger than the eldest child and younger than every child.
    std::vector<Member> family(int size) {
        const std::string family_name = surname();
        std::vector<Member> out;
        const bool head_male = pick(5) > 0;
        const int head_year = 1940 + pick(50);
        out.push_back({name(family_name, head_male), head_male, head_year, "户主"});
        if (size == 1) return out;
        const int spouse_year = head_year - 3 + pick(9);
        const char* spouse_relation = pick(2) == 0 ? "配偶" : head_male ? "妻" : "夫";
        out.push_back({name(surname(), !head_male), !head_male, spouse_year, spouse_relation});
        const int parents = std::max(head_year, spouse_year);
        const int others = size - 2;
        const int grandchildren = others >= 2 && pick(3) == 0 ? 1 + pick(others - 1) : 0;
        int eldest = 0, youngest = 0;
        for (int k = 0; k < others; ++k) {
            const bool male = pick(2) == 0;
            const int first_grandchild_year = std::max(eldest + 20, youngest + 1);
            if (k >= others - grandchildren && first_grandchild_year <= kLatestBirthYear) {
                const int year = std::min(first_grandchild_year + pick(8), kLatestBirthYear);
                out.push_back({name(family_name, male), male, year, male ? "孙子" : "孙女"});
                continue;
            }
            const int year = std::min(parents + 20 + pick(15), kLatestBirthYear);
            out.push_back({name(family_name, male), male, year, male ? "子" : "女"});
            eldest = eldest ? std::min(eldest, year) : year;
            youngest = std::max(youngest, year);
        }
        return out;
    }
};

constexpr const char* kUsage =
    "用法：vamor-gen-data [--residents N] [--seed S] [--sqlite PATH]\n"
    "在数据库中生成村民小组、房屋、户籍户和居民（含有效的身份证号），供测试和性能测试使用。\n"
    "  --residents N  居民人数，默认 50000\n"
    "  --seed S       随机种子，默认 20261214；同一种子生成相同的数据\n"
    "  --sqlite PATH  写入这个 SQLite 文件（新文件先建表）。管理员 admin 的密码取 VAMOR_ADMIN_PASSWORD，\n"
    "                 未设置时随机生成，保存在该文件所在文件夹的 initial_admin_password 中（仅本用户可读）\n"
    "不给 --sqlite 时，按 VAMOR_DB_MODE 等环境变量连接数据库。\n";

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), kUsage);
    return 2;
}

// A whole number from `min` to INT_MAX written as plain digits.
std::optional<int> whole_number(const std::string& text, int min) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int v = std::stoi(text);
    return v >= min ? std::optional<int>(v) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    int residents = 50000;
    unsigned seed = 20261214;
    std::string sqlite_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a != "--residents" && a != "--seed" && a != "--sqlite") return usage_error("未知的参数：" + a);
        if (i + 1 >= argc) return usage_error(a + " 后面缺少值");
        const std::string v = argv[++i];
        if (a == "--sqlite") {
            if (v.empty()) return usage_error("--sqlite 后面缺少文件路径");
            sqlite_path = v;
        } else if (const auto n = whole_number(v, a == "--residents" ? 1 : 0)) {
            if (a == "--residents") residents = *n;
            else seed = static_cast<unsigned>(*n);
        } else {
            return usage_error(a + " 需要" + (a == "--residents" ? "正整数" : "非负整数") + "：" + v);
        }
    }
    try {
        vamor::db::StorageSettings settings;
        if (!sqlite_path.empty()) {
            // The administrator's password goes beside the file: a generated database never
            // touches the data folder of the desktop's own database.
            settings.backend = vamor::db::Backend::sqlite;
            settings.sqlite_path = sqlite_path;
            const auto folder = std::filesystem::absolute(sqlite_path).parent_path();
            vamor::db::init_sqlite_db(sqlite_path, {}, vamor::platform::initial_admin_password_file(folder));
        } else {
            settings = vamor::db::storage_settings_from_env();
            if (settings.backend == vamor::db::Backend::sqlite) settings.sqlite_path = vamor::db::ensure_standalone_db();
        }
        Gen g{std::mt19937(seed)};
        vamor::db::Block b(vamor::db::connect(settings));
        const int groups = 12;
        std::vector<std::int64_t> group_ids;
        for (int i = 1; i <= groups; ++i)
            group_ids.push_back(b->execute("INSERT INTO village_groups(name, code, sort_order) VALUES(%s,%s,%s)",
                                           {fmt::format("{}组", i), fmt::format("{:02d}", i), i})
                                    .lastrowid);
        int made = 0, household = 0;
        while (made < residents) {
            ++household;
            const int group = household % groups;
            const std::string building = fmt::format("{}组", group + 1);
            const std::string room = fmt::format("{}号", household);
            const std::string address = fmt::format("{}{}", building, room);
            const auto house_id = b->execute("INSERT INTO houses(building, unit, room_no, address) VALUES(%s,%s,%s,%s)",
                                             {building, "", room, address})
                                      .lastrowid;
            const std::vector<Member> family = g.family(std::min(1 + g.pick(5), residents - made));
            const std::string head = family.front().name;
            const auto hh_id = b->execute("INSERT INTO households(house_id, household_no, head_name, group_id, "
                                          "actual_address) VALUES(%s,%s,%s,%s,%s)",
                                          {house_id, fmt::format("{:06d}", household), head,
                                           group_ids[static_cast<std::size_t>(group)], address})
                                   .lastrowid;
            std::vector<Params> members;
            for (const Member& m : family) {
                std::string birth;
                const std::string id = g.id_card(m.year, m.male, birth);
                members.push_back({hh_id, m.name, id, g.phone(), m.male ? "男" : "女", birth, m.relation, "汉族",
                                   kEducation[g.pick(std::size(kEducation))], "在世"});
            }
            b->executemany("INSERT INTO residents(household_id, name, id_card, phone, gender, birth_date, relation, "
                           "ethnicity, education, life_status) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                           members);
            made += static_cast<int>(family.size());
        }
        std::printf("已生成 %d 户、%d 人\n", household, made);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "生成失败：%s\n", e.what());
        return 1;
    }
    return 0;
}
