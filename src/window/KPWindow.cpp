// The window's assembly: views, status bar, toolbar and observers; the
// toolbar's enabling; the text settings and the format controls.
#include "KPWindow.h"

#include <functional>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "KPBoardButton.h"
#include "KPBoardItem.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KPClearScroll.h"
#include "KPFormat.h"
#include "KPFormatControls.h"
#include "KPFoundMarks.h"
#include "KPFrameKeeper.h"
#include "KPListReturn.h"
#include "KPMessageBox.h"
#include "KPNameSheet.h"
#include "KPPadView.h"
#include "KPSearchField.h"
#include "KPSegmentedControl.h"
#include "KPStatusBar.h"
#include "KPStore.h"
#include "KPWindowText.h"
#include "KTControls.h"
#include "KTDefaults.h"
#include "KTEmojiEdit.h"
#include "KTEmojiMarker.h"
#include "KTLoop.h"
#include "KTNotify.h"

// The window's content: keeps the pad and the board above the status bar on
// every resize, and tells the controller when the window is about to close.
class KPWindowContent : public QWidget {
  public:
    KPWindowContent(KPWindow* controller, QWidget* parent) : QWidget(parent), c_(controller) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        c_->layoutContent();
    }

  private:
    KPWindow* c_;
};

namespace {

constexpr int StatusHeight = 20;

// A toolbar item made of a control with its label under it, as the toolbar
// shows the labels of its buttons.
QWidget* labelled(QWidget* control, const QString& label, QWidget* parent, bool stretch = false) {
    auto* item = new QWidget(parent);
    auto* column = new QVBoxLayout(item);
    // The control sits in a band as tall as the buttons' icons, so the labels
    // of all items share one line.
    column->setContentsMargins(2, 6, 2, 0);
    column->setSpacing(0);
    auto* band = new QWidget(item);
    band->setFixedHeight(32);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(control, 0, stretch ? Qt::AlignVCenter : Qt::AlignCenter);
    auto* text = new QLabel(label, item);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(band);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    item->setAccessibleName(label);
    return item;
}

// Closing only hides the window; the controller hears of it first.
class CloseWatch : public QObject {
  public:
    CloseWatch(KPWindow* controller, QObject* parent) : QObject(parent), c_(controller) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) c_->windowWillClose();
        return false;
    }

  private:
    KPWindow* c_;
};

// On a pad with no note, the text is read-only and would let typing fall
// through unseen: the first key typed or a paste starts a new note instead,
// and lands in it, as after Ctrl+N. Blanks alone start none (a Space pressed
// to scroll would leave a blank note behind).
class BlankPadKeys : public QObject {
  public:
    BlankPadKeys(KPWindow* controller, QTextEdit* editor) : QObject(editor), c_(controller) {
        editor->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // The text is read-only exactly while no note is on the pad.
        if (event->type() != QEvent::KeyPress || c_->selectedNote()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool command = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        const QString text = key->text();
        const bool typed = !command && !text.trimmed().isEmpty() && text[0].isPrint();
        const QClipboard* clipboard = QGuiApplication::clipboard();
        const bool pasted = key->matches(QKeySequence::Paste) && clipboard &&
                            !clipboard->text().trimmed().isEmpty();
        if (typed || pasted) c_->newNote();
        return false;  // the key goes on to the text, open now when a note began
    }

  private:
    KPWindow* c_;
};

}  // namespace

KPWindow::KPWindow(Setup setup)
    : store_(std::move(setup.store)),
      defaults_(*setup.defaults),
      notify_(*setup.notify),
      loop_(*setup.loop),
      emoji_(setup.emoji),
      beep_(std::move(setup.beep)),
      confirm_(std::move(setup.confirm)),
      zoom_(std::move(setup.zoom)) {
    if (!zoom_.defaults) zoom_.defaults = &defaults_;
    actions_ = KPBoardActions{
        .pickBoard = [this](QAction* a) { pickBoard(a); },
        .newBoard = [this](QAction*) { newBoard(); },
        .renameBoard = [this](QAction*) { renameBoard(); },
        .deleteBoard = [this](QAction*) { deleteBoard(); },
        .moveToBoard = [this](QAction* a) { moveToBoard(a); },
        .deleteCard = [this](QAction* a) { deleteCard(a->data().toString().toStdString()); },
    };

    window_ = new QMainWindow();
    window_->setWindowTitle(QStringLiteral("Kestrel Notes"));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    buildViews();
    // The whole window, toolbar included, is never smaller than 300 x 240.
    window_->setMinimumSize(300, 240);
    // The toolbar opens out at once when Find needs its hidden search field.
    window_->setAnimated(false);
    new KPFrameKeeper(window_, defaults_);
    window_->installEventFilter(new CloseWatch(this, window_));

    boardId_ = defaults_.string("Board").value_or(std::string());
    boardsMenu_ = std::make_unique<QMenu>(QStringLiteral("Boards"));
    buildToolbar();

    notify_.observe(this, KPStoreChangedNotification, nullptr,
                    [this](const KTNote&) { storeChanged(); });
    notify_.observe(this, KPStoreStateNotification, nullptr,
                    [this](const KTNote&) { stateChanged(); });
    notify_.observe(this, KPSettingsChangedNotification, nullptr,
                    [this](const KTNote&) { settingsChanged(); });

    settingsChanged();
    showNote(nullptr);
}

KPWindow::~KPWindow() {
    notify_.removeObserver(this);
    cardMenu_.reset();
    boardsMenu_.reset();
    delete window_;
}

void KPWindow::buildViews() {
    content_ = new KPWindowContent(this, window_);
    content_->resize(560, 520);
    window_->setCentralWidget(content_);
    const QRect above(0, 0, 560, 520 - StatusHeight);

    pad_ = new KPPadView(above, this, KPPadSetup{.emoji = emoji_, .loop = &loop_}, content_);
    editor()->setReadOnly(true);
    new KPListKeys(editor());
    new BlankPadKeys(this, editor());
    connect(editor(), &QTextEdit::textChanged, this, [this] { textDidChange(); });
    found_ = new KPFoundMarks(editor(), pad_->scroll()->layoutHold(), &loop_);
    // Keys of the window with no menu item, heard wherever its focus is.
    const auto windowKeys = [this](const QList<QKeySequence>& keys, std::function<void()> act) {
        auto* key = new QAction(window_);
        key->setShortcuts(keys);
        key->setShortcutContext(Qt::WindowShortcut);
        connect(key, &QAction::triggered, this, std::move(act));
        window_->addAction(key);
    };
    // Find Next and Previous (F3, Ctrl+G and with Shift) step through the
    // search words on the pad, from the search field as from the text.
    for (const bool backward : {false, true})
        windowKeys(QKeySequence::keyBindings(backward ? QKeySequence::FindPrevious
                                                      : QKeySequence::FindNext),
                   [this, backward] { findNext(backward); });
    // Ctrl+Plus (or Ctrl+=) and Ctrl+Minus step the text's size, as the
    // toolbar's + and − do; where those are off the key only beeps.
    for (const int segment : {0, 1})
        windowKeys(segment == 0 ? QKeySequence::keyBindings(QKeySequence::ZoomOut)
                                : QKeySequence::keyBindings(QKeySequence::ZoomIn)
                                      << QKeySequence(Qt::CTRL | Qt::Key_Equal),
                   [this, segment] {
                       if (formatIsLive(*store_, onBoard_))
                           stepSize(segment);
                       else
                           beep();
                   });

    boardScroll_ = new KPBoardScroll(above, content_);
    board_ = new KPBoardView(QRect(QPoint(0, 0), above.size()), this,
                             KPBoardSetup{.loop = &loop_, .defaults = &defaults_, .emoji = emoji_});
    boardScroll_->setWidget(board_);
    boardScroll_->hide();

    statusBar_ = new KPStatusBar(content_);
    status_ = KTLabel(QRectF(8, 3, 560 - 24, 14), QString(), 10, false, statusBar_);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1.0 / 3, 1.0 / 3, 1.0 / 3));
    status_->setPalette(palette);
    status_->setAccessibleName(QStringLiteral("Status"));
    statusBar_->raise();
    layoutContent();
}

void KPWindow::layoutContent() {
    if (!pad_) return;
    const int w = content_->width(), h = content_->height();
    const QRect above(0, 0, w, std::max(0, h - StatusHeight));
    pad_->setGeometry(above);
    boardScroll_->setGeometry(above);
    statusBar_->setGeometry(0, std::max(0, h - StatusHeight), w, StatusHeight);
    status_->setGeometry(8, 3, std::max(0, w - 24), 14);
    fitStatus();
}

void KPWindow::buildToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("Notes"), window_);
    toolbar_->setObjectName(QStringLiteral("Notes"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->toggleViewAction()->setEnabled(false);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);
    // The overflow button of a narrow window is named for screen readers.
    more_ = toolbar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    if (more_) {
        more_->setAccessibleName(QStringLiteral("More"));
        more_->setToolTip(QStringLiteral("More"));
    }

    boardItem_ = new KPBoardItem(this, toolbar_);
    boardItem_->setAccessibleName(QStringLiteral("Corkboard"));
    boardItem_->button()->setOn(onBoard_);
    toolbar_->addWidget(boardItem_);

    newNoteAction_ = toolbar_->addAction(KTToolbarImage(QStringLiteral("compose")),
                                         QStringLiteral("New Note"), this, [this] { newNote(); });
    deleteAction_ = toolbar_->addAction(KTToolbarImage(QStringLiteral("trash")),
                                        QStringLiteral("Delete"), this, [this] { deleteNote(); });
    toolbar_->addSeparator();

    sizeControl_ = KPMakeSizeControl();
    sizeControl_->setAction([this](int segment) { stepSize(segment); });
    toolbar_->addWidget(labelled(sizeControl_, QStringLiteral("Size"), toolbar_));
    faceControl_ = KPMakeFaceControl();
    faceControl_->setAction([this](int segment) { pickFace(segment); });
    toolbar_->addWidget(labelled(faceControl_, QStringLiteral("Font"), toolbar_));

    // A search brings the first place its words occur on the pad into sight;
    // a note it opens anew has been brought there by showNote already.
    search_ = new KPSearchField([this](const QString& text) {
        const std::optional<std::string> shown = selectedId_;
        KPBoardClip* clip = boardScroll_->clip();
        const bool searching = KPIsSearching(text);
        if (searching && !scrolledBeforeSearch_) scrolledBeforeSearch_ = clip->bounds().topLeft();
        refresh();
        if (searching) {
            clip->scrollToPoint(QPointF(0, 0));
        } else if (scrolledBeforeSearch_) {
            clip->scrollToPoint(*scrolledBeforeSearch_);
            scrolledBeforeSearch_.reset();
        }
        if (selectedId_ == shown) found_->showFirst(false);
    });
    // Escape in the empty field goes back to the pad's text or the board.
    search_->setLeave([this] {
        QWidget* back = onBoard_ ? static_cast<QWidget*>(board_) : editor();
        back->setFocus(Qt::OtherFocusReason);
    });
    search_->setGoToFound([this] {
        if (pages_.empty()) {
            beep();
            return;
        }
        if (!onBoard_) {
            editor()->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The ring on the first card found, so one more Return opens it.
        board_->setFocus(Qt::OtherFocusReason);
        board_->moveFocus(0);
    });
    search_->setMinimumWidth(110);
    search_->setMaximumWidth(240);
    // The flexible space is part of the search item rather than an item of
    // its own, so the toolbar spends no item spacing on it and the search
    // field still fits beside the other items at the window's default width.
    auto* flexible = new QWidget(toolbar_);
    flexible->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(flexible);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(labelled(search_, QStringLiteral("Search"), flexible, true));
    toolbar_->addWidget(flexible);

    nameBoard();
    syncFormatControls();
    validateToolbar();
}

QTextEdit* KPWindow::editor() const {
    return pad_->editor();
}

void KPWindow::show() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void KPWindow::windowWillClose() {
    store_->discardIfEmptyDraft(selectedNote());
    store_->flush();
}

void KPWindow::validateToolbar() {
    validateToolbar(selectedNote());
}

void KPWindow::validateToolbar(const KTObject& selected) {
    if (!newNoteAction_) return;
    newNoteAction_->setEnabled(store_->isLoaded());
    deleteAction_->setEnabled(selected && !onBoard_);
}

void KPWindow::applySettings() {
    const bool was = filling_;
    filling_ = true;
    const int size = store_->fontSize();
    // Fonts and line heights only: the emoji marks hold as they are, and are
    // not looked for again through the whole note.
    const KTEmojiMarkerPause pause(pad_->scroll()->marker());
    KPFormat::applyTo(*editor(), KPFormat::font(store_->fontFace(), size), KPFormat::lead(size));
    filling_ = was;
}

void KPWindow::settingsChanged() {
    applySettings();
    syncFormatControls();
}

void KPWindow::syncFormatControls() {
    if (sizeControl_) ::syncFormatControls(sizeControl_, faceControl_, *store_, onBoard_);
}

void KPWindow::stepSize(int segment) {
    ::stepSize(segment, *store_, [this] { beep(); });
}

void KPWindow::pickFace(int segment) {
    ::pickFace(segment, *store_);
}

void KPWindow::beep() const {
    if (beep_)
        beep_();
    else
        QApplication::beep();
}

bool KPWindow::confirm(const QString& title, const QString& message, const QString& button) {
    if (confirm_) return confirm_(title, message, button);
    return KPAskToConfirm(window_, title, message, button);
}
