// Fills a database with realistic village register data for benchmarks and load tests:
// village groups, houses, households and residents with valid 18-digit ID-card numbers.
//
//   vamor-gen-data [--residents N] [--seed S] [--sqlite PATH]
//
// Without --sqlite the storage comes from the environment (VAMOR_DB_MODE and friends). A new
// SQLite file is bootstrapped first. The run is deterministic for a given seed.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/db.hpp"

namespace {

using vamor::Json;
using vamor::db::Params;

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱",
                                 "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯",
                                 "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "蒋", "蔡", "余", "杜", "叶"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
                              "涛", "明", "超", "秀英", "霞", "平", "刚", "桂英", "建国", "建华", "志强", "海燕",
                              "红梅", "小红", "春华", "国庆", "德明", "玉兰", "文", "斌", "宇", "欣怡", "子涵", "浩然"};
const char* const kEducation[] = {"小学", "初中", "高中", "中专", "大专", "本科", "文盲或半文盲"};

// The check character of an 18-digit ID-card number from its first 17 digits.
char id_check_char(const std::string& first17) {
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char map[] = "10X98765432";
    int sum = 0;
    for (int i = 0; i < 17; ++i) sum += (first17[static_cast<std::size_t>(i)] - '0') * weights[i];
    return map[sum % 11];
}

struct Gen {
    std::mt19937 rng;
    int next_seq = 0;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    std::string name(const std::string& surname) {
        return surname + kGiven[pick(sizeof kGiven / sizeof *kGiven)];
    }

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
};

}  // namespace

int main(int argc, char** argv) {
    int residents = 50000;
    unsigned seed = 20261214;
    std::string sqlite_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--residents") residents = std::atoi(argv[i + 1]);
        else if (a == "--seed") seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (a == "--sqlite") sqlite_path = argv[i + 1];
        else {
            std::fprintf(stderr, "用法：vamor-gen-data [--residents N] [--seed S] [--sqlite PATH]\n");
            return 2;
        }
    }
    try {
        vamor::db::StorageSettings settings;
        if (!sqlite_path.empty()) {
            settings.backend = vamor::db::Backend::sqlite;
            settings.sqlite_path = sqlite_path;
            vamor::db::init_sqlite_db(sqlite_path);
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
            const std::string surname = kSurnames[g.pick(sizeof kSurnames / sizeof *kSurnames)];
            const int size = std::min(1 + g.pick(5), residents - made);
            std::string birth;
            const int head_year = 1940 + g.pick(50);
            const std::string head = g.name(surname);
            const auto hh_id = b->execute("INSERT INTO households(house_id, household_no, head_name, group_id, "
                                          "actual_address) VALUES(%s,%s,%s,%s,%s)",
                                          {house_id, fmt::format("{:06d}", household), head,
                                           group_ids[static_cast<std::size_t>(group)], address})
                                   .lastrowid;
            std::vector<Params> members;
            for (int k = 0; k < size; ++k) {
                const bool male = k == 0 ? g.pick(5) > 0 : g.pick(2) == 0;
                const int year = k == 0 ? head_year : k == 1 ? head_year + g.pick(5) : head_year + 20 + g.pick(15);
                const char* relation = k == 0 ? "户主" : k == 1 ? "配偶" : male ? "子" : "女";
                const std::string id = g.id_card(std::min(year, 2024), male, birth);
                members.push_back({hh_id, k == 0 ? head : g.name(k == 1 ? kSurnames[g.pick(40)] : surname), id,
                                   g.phone(), male ? "男" : "女", birth, relation, "汉族",
                                   kEducation[g.pick(7)], "在世"});
            }
            b->executemany("INSERT INTO residents(household_id, name, id_card, phone, gender, birth_date, relation, "
                           "ethnicity, education, life_status) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                           members);
            made += size;
        }
        std::printf("已生成 %d 户、%d 人\n", household, made);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "生成失败：%s\n", e.what());
        return 1;
    }
    return 0;
}
