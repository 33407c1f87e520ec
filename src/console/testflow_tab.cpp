/*
 * Joins the page's widgets, found by object name once the layout has built them, to a view of the
 * flow tree, and passes on APPLY's click as a signal.
 */
#include "console/testflow_tab.h"

#include <QPushButton>
#include <QTreeWidget>

#include "console/testflow_view.h"

namespace console {

TestFlowTab::TestFlowTab(QWidget* parent) : QWidget(parent) {}

TestFlowTab::~TestFlowTab() = default;

void TestFlowTab::bind(engine::TestFlowTree& tree) {
  tree_ = findChild<QTreeWidget*>("trwTestFlow");
  apply_ = findChild<QPushButton*>("pbTFApply");
  connect(apply_, &QPushButton::clicked, this, &TestFlowTab::apply_clicked);
  view_ = std::make_unique<TestFlowView>(tree, tree_);
  view_->rebuild();
}

}  // namespace console
