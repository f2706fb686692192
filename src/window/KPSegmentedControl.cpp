/*
 * Builds a row of tool buttons whose ids in the button group equal their positions in buttons_. A
 * click therefore reaches the action as a segment index with no lookup. The tracking mode decides
 * whether the buttons can be checked and whether the group is exclusive.
 */
#include "KPSegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

KPSegmentedControl::KPSegmentedControl(const QStringList& labels, Tracking tracking,
                                       QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QFont small = font();
    small.setPixelSize(11);
    const bool select = tracking == Tracking::SelectOne;
    group_->setExclusive(select);
    for (const QString& label : labels) {
        auto* b = new QToolButton(this);
        b->setText(label);
        b->setAccessibleName(label);
        b->setFont(small);
        b->setCheckable(select);
        b->setFocusPolicy(Qt::TabFocus);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The id is taken before the button is stored, so the first segment gets 0.
        group_->addButton(b, int(buttons_.size()));
        row->addWidget(b);
        buttons_.push_back(b);
    }
    // idClicked comes from clicks and not from setChecked, so selecting a segment in code does not
    // run the action.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (action_) action_(id);
    });
}

void KPSegmentedControl::setSegmentWidth(int index, int width) {
    segment(index)->setFixedWidth(width);
}

void KPSegmentedControl::setSegmentToolTip(int index, const QString& tip) {
    segment(index)->setToolTip(tip);
    // The tip replaces the label as the name a screen reader says.
    segment(index)->setAccessibleName(tip);
}

void KPSegmentedControl::setSegmentEnabled(int index, bool enabled) {
    segment(index)->setEnabled(enabled);
}

bool KPSegmentedControl::isSegmentEnabled(int index) const {
    return segment(index)->isEnabled();
}

void KPSegmentedControl::setSelectedSegment(int index) {
    if (index >= 0 && index < segmentCount() && segment(index)->isCheckable()) {
        segment(index)->setChecked(true);
    } else if (QAbstractButton* on = group_->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for a moment. Momentary segments are never checked and do not get here.
        group_->setExclusive(false);
        on->setChecked(false);
        group_->setExclusive(true);
    }
}

int KPSegmentedControl::selectedSegment() const {
    // Gives -1 when no segment is selected.
    return group_->checkedId();
}
