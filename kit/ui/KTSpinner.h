// A small spinning progress indicator: twelve spokes turning while something
// runs in the background, hidden while stopped. Owned by its parent widget;
// main thread.
#pragma once

#include <QWidget>

class QTimer;

class KTSpinner : public QWidget {
    Q_OBJECT

  public:
    // At `frame` (top-down, in the parent), hidden until started.
    KTSpinner(const QRectF& frame, QWidget* parent);

    void start();
    void stop();
    bool isSpinning() const { return spinning_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer* timer_;
    bool spinning_ = false;
    int step_ = 0;
};
