// The window's side of access control: the login at start, the user in the
// status bar, "Log out" in the File menu.
#include <QAction>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

#include "access/access_settings.h"
#include "access/audit_trail.h"
#include "common/errors.h"
#include "console/factory_test_ui_tool.h"
#include "console/station_access.h"
#include "engine/station_config.h"
#include "ui_factory_test_tool_ui.h"

namespace console {

void FactoryToolUI::init_access() {
  access_control::AccessSettings settings;
  try {
    settings = access_control::read_access_settings(dut_config_, workdir_);
  } catch (const access_control::AccessSettingError& error) {
    throw engine::StartupError(error.what());
  }
  QLabel* user = nullptr;
  if (settings.enabled) {
    user = new QLabel(this);
    user->setObjectName("lbUser");
    QFont font("Arial", 15);
    user->setFont(font);
    ui_->statusBar->addPermanentWidget(user);
  }
  try {
    access_ = std::make_unique<StationAccess>(settings, this, user,
                                              [this](access_control::AuditEvent event) { audit_->record(event); });
  } catch (const common::FileError& error) {
    throw engine::StartupError(std::string("access control: ") + error.what());
  }
  if (!settings.enabled) return;
  auto* log_out = new QAction("Log out", this);
  log_out->setObjectName("maLogOut");
  ui_->menu->addAction(log_out);
  connect(log_out, &QAction::triggered, this, [this] { access_->log_out(); });
  // once the window is up: nothing of it is used before somebody logs in
  QTimer::singleShot(0, this, [this] {
    if (!access_->log_in(true)) close();
  });
}

}  // namespace console
