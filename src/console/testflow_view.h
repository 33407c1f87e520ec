#pragma once

#include <QHash>
#include <QObject>
#include <vector>

#include "engine/testflow.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace console {

// Shows a test-flow tree in a tree widget, hands the operator's check box
// clicks and value edits to the tree and mirrors the propagation that
// follows. It never saves: the tree and its dictionary stay as they are
// until the window saves them.
class TestFlowView : public QObject {
  Q_OBJECT

 public:
  // The tree outlives the view; the widget has one column.
  TestFlowView(engine::TestFlowTree& tree, QTreeWidget* widget, QObject* parent = nullptr);

  // Replaces the widget's items with one item per tree item, all expanded.
  void rebuild();

  // Null for an item that the view did not make.
  engine::FlowItem* flow_item(QTreeWidgetItem* item) const { return flow_of_.value(item, nullptr); }

 private Q_SLOTS:
  void item_changed(QTreeWidgetItem* item, int column);

 private:
  void add_children(engine::FlowItem& flow, QTreeWidgetItem* parent);
  // Brings every widget item's text and check box in line with the tree.
  void sync();

  engine::TestFlowTree& tree_;
  QTreeWidget* widget_;
  // Widget items in tree order, and the tree item each one shows.
  std::vector<std::pair<QTreeWidgetItem*, engine::FlowItem*>> items_;
  QHash<QTreeWidgetItem*, engine::FlowItem*> flow_of_;
  bool syncing_ = false;  // the widget changes of sync() are not the operator's
};

}  // namespace console
