// The money books behind the second password: Vamor账本 (`ledger`: balance and month lines, month,
// type and summary filters, record form, edit, delete) and 村账报账登记 (`reimburse`: five stage
// cells, stage switch, register, edit, next step, back, delete, 组合开票, 费用项设置). The shell
// opens them only after its gate; their calls carry the unlock value the gate put in the client.
#pragma once

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

void register_ledger_page(MainPage& page);
void register_reimburse_page(MainPage& page);

}  // namespace vamor::client::assistant
