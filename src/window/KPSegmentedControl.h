// A row of labelled segments acting as one control, as the toolbar's text size
// and font face controls use it: momentary (a click only reports its segment)
// or select-one (the clicked segment stays selected). Each segment is a tool
// button that can be reached with Tab and is named for screen readers by its
// tooltip or label. A Qt widget: main thread, owned by its parent.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QToolButton;

class KPSegmentedControl : public QWidget {
  public:
    enum class Tracking { Momentary, SelectOne };

    KPSegmentedControl(const QStringList& labels, Tracking tracking, QWidget* parent = nullptr);

    int segmentCount() const { return int(buttons_.size()); }
    QToolButton* segment(int index) const { return buttons_.at(size_t(index)); }
    void setSegmentWidth(int index, int width);
    void setSegmentToolTip(int index, const QString& tip);
    void setSegmentEnabled(int index, bool enabled);
    bool isSegmentEnabled(int index) const;
    // Select-one only; -1 selects none.
    void setSelectedSegment(int index);
    int selectedSegment() const;
    // Runs with the clicked segment after each click (the control's action).
    void setAction(std::function<void(int segment)> action) { action_ = std::move(action); }

  private:
    std::vector<QToolButton*> buttons_;
    QButtonGroup* group_;
    std::function<void(int)> action_;
};
