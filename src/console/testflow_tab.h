#pragma once

#include <QWidget>

#include <memory>

class QPushButton;
class QTreeWidget;

namespace engine {
class TestFlowTree;
}

namespace console {

class TestFlowView;

// The "Test Flow" tab: the test-flow tree for the operator to tick and edit,
// and its APPLY, which the window answers by saving and publishing.
class TestFlowTab : public QWidget {
  Q_OBJECT

 public:
  explicit TestFlowTab(QWidget* parent = nullptr);
  ~TestFlowTab() override;

  // Takes the widgets that the window's layout has built into this page and
  // shows `tree`, which outlives the tab, keeping the two in step.
  void bind(engine::TestFlowTree& tree);

  // For tests: the tree widget and APPLY.
  QTreeWidget* tree() const { return tree_; }
  QPushButton* apply_button() const { return apply_; }

 Q_SIGNALS:
  void apply_clicked();

 private:
  QTreeWidget* tree_ = nullptr;
  QPushButton* apply_ = nullptr;
  std::unique_ptr<TestFlowView> view_;
};

}  // namespace console
