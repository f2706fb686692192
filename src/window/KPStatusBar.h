// The strip under the pad and the corkboard that holds the status line: a
// light grey band with a darker line along its top. It only draws itself; the
// window owns it (as a child of its content) and the status label inside it.
// Main thread.
#pragma once

#include <QWidget>

class KPStatusBar : public QWidget {
  public:
    explicit KPStatusBar(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};
