#pragma once

#include <QHash>
#include <QObject>

#include "engine/testflow.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace console {

// Shows a test-flow tree in a tree widget and keeps the two in step; saving is the window's.
class TestFlowView : public QObject {
  Q_OBJECT

 public:
  // The tree outlives the view; the widget has one column.
  TestFlowView(engine::TestFlowTree& tree, QTreeWidget* widget, QObject* parent = nullptr);

  // Replaces the widget's items with one item per tree item, all expanded.
  void rebuild();

 private Q_SLOTS:
  void item_changed(QTreeWidgetItem* item, int column);

 private:
  void add_children(engine::FlowItem& flow, QTreeWidgetItem* parent);
  // Brings every widget item's text and check box in line with the tree.
  void sync();

  engine::TestFlowTree& tree_;
  QTreeWidget* widget_;
  // The tree item each widget item shows.
  QHash<QTreeWidgetItem*, engine::FlowItem*> flow_of_;
  bool syncing_ = false;  // the widget changes of sync() are not the operator's
};

}  // namespace console
