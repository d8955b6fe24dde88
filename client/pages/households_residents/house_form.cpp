/*
 * Opens a five-field form whose typed values pass through house_body to the houses endpoint; the
 * created record then goes to load_list_with_new, so the list reload knows which house is new.
 */
#include "client/pages/households_residents/house_form.hpp"

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

void house_form(MainPage& page) {
    simple_form(
        page, "新增房屋",
        {{"building", "楼栋"}, {"unit", "单元"}, {"room_no", "门牌"}, {"address", "地址"}, {"remark", "备注"}},
        [](const Json& typed) { return api().post("/api/houses", house_body(typed)); },
        [&page](const Json& created) { load_list_with_new(page, "houses", created); });
}

}  // namespace vamor::client
