// The kit's ready-made controls (labels, push buttons, a scrolling plain-text
// editor) and the toolbar icons it draws in code, with the stepped shading
// they are filled with. Plain functions for the main thread; every widget
// returned is owned by the parent it was given, every image by the caller.
#pragma once

#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>

class QColor;
class QLabel;
class QPainter;
class QPainterPath;
class QPushButton;
class QTextEdit;
class QWidget;

// Sizes are in points, counted as device-independent pixels.

// A borderless label without background in the system font at `size` points;
// long text wraps onto further lines. A null text shows an empty label.
QLabel* KTLabel(const QRectF& frame, const QString& text, double size, bool selectable,
                QWidget* parent);

// A push button in the system font at 13 points that runs `action` when
// clicked.
QPushButton* KTButton(const QRectF& frame, const QString& title, std::function<void()> action,
                      QWidget* parent);

// A framed, vertically scrolling plain-text editor with undo and continuous
// spell checking, in the system font at `size` points. It follows its
// parent's size, keeping the margins `frame` leaves inside the parent.
QTextEdit* KTTextArea(QWidget* parent, const QRectF& frame, double size);

// A stepped vertical gradient in 24 bands clipped to `path` (in the painter's
// current coordinates, y down): the top band has `top`, the bottom band
// `bottom`, each band reaches half a point into the band above it.
void fill_shaded(QPainter& p, const QPainterPath& path, const QColor& top, const QColor& bottom);

// A toolbar icon of 32 x 32 points: "compose", "trash", "reload", "bookmark",
// "bell" or "star"; any other kind is blank and transparent. The icon carries
// pictures at 1x and 2x; the image is one picture at the ratio given.
QIcon KTToolbarImage(const QString& kind);
QImage KTToolbarImage(const QString& kind, qreal devicePixelRatio);

// Converts a frame given bottom-up (origin bottom-left, y up) inside a parent
// of height parentHeight into the top-down frame Qt uses. The one place where
// bottom-up layout frames become Qt geometry.
QRectF KTFlipped(const QRectF& bottomUp, double parentHeight);
