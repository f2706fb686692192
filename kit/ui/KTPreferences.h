// The kit's preferences window: a small panel whose toolbar holds one button
// per pane. Choosing a button shows that pane, fits the window to it with its
// top edge kept, and titles the window after it; the window remembers in the
// user defaults which pane was shown last (name + " pane") and where its
// top-left corner was (name + " at"). Beside it, the layout helpers that give
// every pane the same two-column form, laid out bottom-up as the panes are
// written (origin bottom-left, y up; converted once, by KTFlipped).
// Owned by the application's preferences; main thread.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class KTDefaults;
class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QToolBar;
class QWidget;

class KTPreferences : public QObject {
    Q_OBJECT

  public:
    // Told about pane changes and closing; a call left empty is not made.
    struct Delegate {
        std::function<void(KTPreferences&, const QString& pane)> willShowPane;
        std::function<void(KTPreferences&, const QString& pane)> didShowPane;
        std::function<void(KTPreferences&)> willClose;
    };

    // Builds the window, titled "Preferences", and its toolbar; no panes yet.
    // `defaults` outlives this object.
    KTPreferences(const QString& name, KTDefaults& defaults);
    ~KTPreferences() override;

    // Appends a pane and its toolbar button. `picture` is the kind of its
    // toolbar image (KTPrefsPicture); empty or unknown gives none. Panes are
    // added before the first show; the window owns their views.
    void addPane(QWidget* view, const QString& identifier, const QString& label,
                 const QString& picture);

    QWidget* window() const;
    QToolBar* toolbar() const { return toolbar_; }
    const QString& name() const { return name_; }
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
    // The identifier of the pane in the window; empty when none.
    QString shown() const;

    // The first time: the pane shown last (or the first) at the corner saved
    // last (or centred; a corner off every screen is ignored). Every time: the
    // window comes to the front and takes the keyboard.
    void show();
    // Puts that pane in the window; an unknown one, or the one shown, does
    // nothing.
    void showPane(const QString& identifier);
    // The toolbar buttons' action.
    void pickPane(QAction* item);
    // Ends the edit of the control with the keyboard focus, so that a field
    // being edited hands its value over first (see KTTakes).
    void endEditing();

  private:
    friend class KTPrefsWindow;
    void windowWillClose();
    void windowDidMove();
    int indexOf(const QString& identifier) const;

    QString name_;
    KTDefaults& defaults_;
    QWidget* window_;  // owned; deleted with this object
    QToolBar* toolbar_;
    QActionGroup* group_;
    QWidget* content_;  // below the toolbar, exactly as high as the pane in it
    QStringList idents_;
    QStringList labels_;
    std::vector<QWidget*> views_;
    QStringList kinds_;
    std::vector<QAction*> items_;
    QWidget* shown_ = nullptr;
    Delegate delegate_;
};

// An empty pane 500 wide and `height` high; the form's rows go into it.
QWidget* KTPrefsPane(double height);
// A right-aligned label (13 points) for the row at y: (12, y + 2), 116 x 17.
QLabel* KTPrefsLabel(QWidget* pane, double y, const QString& text);
// An editable field at (136, y), 344 x 22; bullets when `secure`; the
// placeholder shows while it is empty (none for a null text).
QLineEdit* KTPrefsField(QWidget* pane, double y, const QString& placeholder, bool secure);
// A grey hint of `lines` lines (11 points, wrapping) at (138, y), 342 wide and
// 14 x lines + 2 high.
QLabel* KTPrefsHint(QWidget* pane, double y, int lines, const QString& text);
// The resource "prefs-" + kind + ".png" (with its @2x picture); a null icon
// when there is none.
QIcon KTPrefsPicture(const QString& kind);
// Sets the control's text size in pixels. The form's sizes are those of a
// screen where a point is a pixel, and its frames are measured for them; Qt's
// points are 4/3 of a pixel at 96 dpi and would not fit.
void KTPrefsTextSize(QWidget* control, double size);
// Makes the control run `action` when its edit ends: a field on Return, Tab
// or losing the keyboard focus (and on KTPreferences::endEditing); a button
// when clicked.
void KTTakes(QWidget* control, std::function<void()> action);
