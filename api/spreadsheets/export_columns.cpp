/*
 * Holds the table that decides which lists can be exported and with which columns, and the lookup
 * over it. The export route looks up the requested kind, answers 404 on null, and otherwise writes
 * the headers in table order and fills each cell from the item's field of that name. The table is
 * constant, so requests read it without locking.
 */
#include "api/spreadsheets/export_columns.hpp"

namespace vamor::api {

// The order of the pairs is the order of the sheet's columns: in houses, lat is the seventh pair
// and lands in column index 6, under a banner merged over indexes 0 to 7. A field must match the
// list item's key exactly, as an item without it leaves the cell blank. A kind other than houses,
// households and residents is read through SPECIAL and needs an entry there.
const std::vector<ExportKind> EXPORT_COLS{
    {"houses",
     {{"id", "编号"}, {"building", "楼栋"}, {"unit", "单元"}, {"room_no", "门牌"}, {"address", "地址"},
      {"remark", "备注"}, {"lat", "纬度"}, {"lng", "经度"}}},
    {"households",
     {{"id", "编号"}, {"group_name", "村民小组"}, {"household_no", "户号"}, {"head_name", "户主"},
      {"member_count", "人口数"}, {"land_area", "户主耕地面积"}, {"house_id", "房屋ID"}, {"house_address", "房屋地址"},
      {"special_tags", "专项身份"}, {"flag_tags", "空挂/人户分离"}, {"actual_address", "实际住址"}, {"remark", "备注"}}},
    {"residents",
     {{"id", "编号"}, {"group_name", "村民小组"}, {"household_no", "户号"}, {"head_name", "户主"}, {"name", "姓名"},
      {"relation", "与户主关系"}, {"age", "年龄"}, {"id_card", "身份证号"}, {"phone", "手机号"}, {"gender", "性别"},
      {"birth_date", "出生日期"}, {"ethnicity", "民族"}, {"education", "学历"}, {"identity_info", "身份信息"},
      {"work_info", "务工信息"}, {"household_id", "户籍户ID"}, {"life_status", "在世状态"}, {"hukou_status", "户口状态"},
      {"death_date", "去世日期"}, {"death_cause", "去世原因"}, {"house_address", "房屋地址"}, {"special_tags", "专项身份"},
      {"remark", "备注"}}},
    {"veterans",
     {{"id", "编号"}, {"resident_id", "居民ID"}, {"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"service_status", "军人类型"}, {"enlist_date", "入伍时间"}, {"discharge_date", "退伍时间"},
      {"military_type", "军种类别"}, {"rank_title", "军衔职务"}, {"disability_level", "伤残等级"},
      {"merit_info", "立功信息"}, {"address", "地址"}, {"remark", "备注"}}},
    {"party_members",
     {{"id", "编号"}, {"resident_id", "居民ID"}, {"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"party_branch", "党支部"}, {"party_status", "党员状态"}, {"join_date", "入党日期"},
      {"duty", "党内职务"}, {"introducer", "介绍人"}, {"address", "地址"}, {"remark", "备注"}}},
    {"dibao_households",
     {{"id", "编号"}, {"household_id", "户籍户ID"}, {"head_name", "户主"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"member_count", "保障人数"}, {"category", "低保类别"}, {"monthly_amount", "月保障金"}, {"start_date", "开始日期"},
      {"address", "地址"}, {"remark", "备注"}}},
    {"tekun_households",
     {{"id", "编号"}, {"household_id", "户籍户ID"}, {"head_name", "户主"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"support_type", "供养方式"}, {"monthly_amount", "月救助金"}, {"start_date", "开始日期"}, {"address", "地址"},
      {"remark", "备注"}}},
    {"disabled_persons",
     {{"id", "编号"}, {"resident_id", "居民ID"}, {"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"disability_type", "残疾类别"}, {"disability_level", "残疾等级"},
      {"certificate_no", "残疾证号"}, {"nursing_amount", "护理补贴"}, {"living_amount", "生活补贴"}, {"address", "地址"},
      {"remark", "备注"}}},
};

const ExportKind* export_kind(std::string_view kind) {
    // By reference, since the address returned must be that of the table's own entry, not of a
    // loop copy.
    for (const auto& k : EXPORT_COLS)
        if (kind == k.kind) return &k;
    return nullptr;
}

}  // namespace vamor::api
