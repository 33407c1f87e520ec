// The Test Flow tab's saving and APPLY.
#include "console/factory_test_ui_tool.h"
#include "console/message_box.h"

namespace console {

void FactoryToolUI::ui_update_testflow(const std::string& path, bool pop_msg) {
  // the slots see the new entries only once the file holds them
  engine::TestFlowDict next = test_flow_;
  testflow_tree_.save(path, next);
  test_flow_ = std::move(next);
  test_flow_shared_.replace(test_flow_);
  if (pop_msg) tell(this, "The Test Flow update succ!!    ");
}

void FactoryToolUI::button_testflow_apply() {
  confirm_and_save([this] { ui_update_testflow(config_path("testFlow"), true); });
}

}  // namespace console
