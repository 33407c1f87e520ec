/*
 * Builds one widget item per flow item and remembers the pairs in flow_of_. An operator's change
 * goes from the widget item to its flow item through the tree's setters, and sync() then copies
 * the whole tree back, since one change may alter other items' states. syncing_ is set while the
 * code itself changes the widget, so that those changes are not taken for the operator's.
 */
#include "console/testflow_view.h"

#include <QTreeWidget>

namespace console {

namespace {

using Kind = engine::FlowItem::Kind;

Qt::CheckState check_state(int state) {
  return state == 2 ? Qt::Checked : state == 1 ? Qt::PartiallyChecked : Qt::Unchecked;
}

int flow_state(Qt::CheckState state) {
  return state == Qt::Checked ? 2 : state == Qt::PartiallyChecked ? 1 : 0;
}

// An item has a check box only while its check-state role holds a value; an unset one reads as
// Unchecked, so checkState() alone cannot tell.
bool shows_check_box(const QTreeWidgetItem& item) {
  return item.data(0, Qt::CheckStateRole).isValid();
}

// No auto-tristate: a group's state is the tree's propagation, not Qt's.
Qt::ItemFlags item_flags(const engine::FlowItem& flow) {
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (flow.user_checkable()) flags |= Qt::ItemIsUserCheckable;
  if (flow.kind == Kind::value) flags |= Qt::ItemIsEditable;
  return flags;
}

}  // namespace

TestFlowView::TestFlowView(engine::TestFlowTree& tree, QTreeWidget* widget, QObject* parent)
    : QObject(parent), tree_(tree), widget_(widget) {
  connect(widget_, &QTreeWidget::itemChanged, this, &TestFlowView::item_changed);
}

void TestFlowView::rebuild() {
  syncing_ = true;
  widget_->clear();
  // clear() has deleted the items, so the old keys point at nothing and must go too.
  flow_of_.clear();
  add_children(tree_.root(), widget_->invisibleRootItem());
  widget_->expandAll();
  syncing_ = false;
}

void TestFlowView::add_children(engine::FlowItem& flow, QTreeWidgetItem* parent) {
  for (const auto& child : flow.children) {
    auto* item = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(child->text)));
    item->setFlags(item_flags(*child));
    if (child->state) item->setCheckState(0, check_state(*child->state));
    // hiding works only once the item is in the widget
    item->setHidden(child->hidden);
    flow_of_.insert(item, child.get());
    add_children(*child, item);
  }
}

// Only real differences reach the tree: itemChanged also comes for changes other than text and
// ticks.
void TestFlowView::item_changed(QTreeWidgetItem* item, int column) {
  if (syncing_ || column != 0) return;
  engine::FlowItem* flow = flow_of_.value(item, nullptr);
  if (!flow) return;
  const std::string text = item->text(0).toStdString();
  if (flow->kind == Kind::value && text != flow->text) tree_.set_text(*flow, text);
  if (flow->user_checkable() && shows_check_box(*item)) {
    const int state = flow_state(item->checkState(0));
    if (flow->state != state) tree_.set_state(*flow, state);
  }
  // Runs whatever was changed, so the widget ends up showing what the tree holds, not what was
  // typed or ticked.
  sync();
}

void TestFlowView::sync() {
  syncing_ = true;
  for (auto it = flow_of_.cbegin(); it != flow_of_.cend(); ++it) {
    QTreeWidgetItem* item = it.key();
    const engine::FlowItem* flow = it.value();
    const QString text = QString::fromStdString(flow->text);
    if (item->text(0) != text) item->setText(0, text);
    if (flow->state) {
      item->setCheckState(0, check_state(*flow->state));
    } else if (shows_check_box(*item)) {
      // An invalid value removes the box; setting Unchecked would leave an empty one.
      item->setData(0, Qt::CheckStateRole, QVariant());
    }
  }
  syncing_ = false;
}

}  // namespace console
