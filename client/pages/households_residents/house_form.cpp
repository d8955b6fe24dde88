// The house form: building, unit, door number, address and remark of a new house.
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/shell/main_page.hpp"
#include "client/pages/households_residents/record_forms.hpp"

namespace vamor::client {

void house_form(MainPage& page) {
    simple_form(
        page, "新增房屋",
        {{"building", "楼栋"}, {"unit", "单元"}, {"room_no", "门牌"}, {"address", "地址"}, {"remark", "备注"}},
        [&page](const Json& body) { page.api().post("/api/houses", body); },
        [&page] { load_list(page, "houses"); });
}

}  // namespace vamor::client
