// The menu bar, arranged as Linux desktop programs arrange theirs: File, Edit,
// Note, Board, Format, Window, Help. Quit, Preferences and About carry their
// Qt menu roles, so the same code gives a Mac its application menu; every
// other item keeps its place (no role guessed from its title).
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include "KPApp.h"
#include "KPNote.h"
#include "KPPrefs.h"
#include "KPStore.h"
#include "KTPreferences.h"

// The value column is what setFontFace hands to the store and what validateFormatItems compares,
// letter for letter, with the store's face, so changing a value here leaves a setting saved under
// the old one with no item checked.
const std::vector<KPApp::Face> KPApp::faces = {
    {"Sans Serif", "sans"},
    {"Serif", "serif"},
    {"Monospaced", "mono"},
};
const std::vector<int> KPApp::sizes = {10, 11, 12, 14, 16, 18, 20, 24};

namespace {

// The menu is the connection's context, so the action cannot run once the menu is gone. An empty
// key sequence gives an item without a shortcut. Shortcuts keep Qt's window context, answering
// only while the main window is active, unless the caller widens it on the returned action.
QAction* item(QMenu* menu, const QString& title, const QKeySequence& keys,
              std::function<void()> action, QAction::MenuRole role = QAction::NoRole) {
    QAction* a = menu->addAction(title);
    a->setShortcut(keys);
    a->setMenuRole(role);
    QObject::connect(a, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return a;
}

QMenu* submenu(QMenu* menu, const QString& title) {
    QMenu* sub = menu->addMenu(title);
    // A submenu shows in its parent as its menuAction(), so the role has to be set there; QMenu
    // has none of its own.
    sub->menuAction()->setMenuRole(QAction::NoRole);
    return sub;
}

// Capitalised colour name: "yellow" -> "Yellow".
QString titled(const std::string& name) {
    QString t = QString::fromStdString(name);
    if (!t.isEmpty()) t[0] = t[0].toUpper();
    return t;
}

// The title with an access key on its first letter that no item before it
// in the same menu has taken (Purple after Pink gets its "u").
QString accessKeyed(const QString& title, QString& taken) {
    // Letters are compared in lower case, and `taken` has to be one string shared by all titles of
    // a menu. In the Font menu "Sans Serif" takes "s", so "Serif" skips it and becomes "S&erif". A
    // title whose letters are all taken comes back without an access key.
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i].toLower();
        if (!c.isLetter() || taken.contains(c)) continue;
        taken += c;
        return title.left(i) + u'&' + title.mid(i);
    }
    return title;
}

// Whether the control has the Edit command's slot, which editCommand runs.
bool answers(const QWidget* focus, std::string_view slot) {
    // Qt looks methods up by full signature, so "undo" becomes "undo()". The view is copied by its
    // length because it need not end in a null character. Inherited methods are found too; `focus`
    // must not be null.
    const QByteArray signature = QByteArray(slot.data(), qsizetype(slot.size())) + "()";
    return focus->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

}  // namespace

bool KPCanEdit(const QWidget* focus, std::string_view slot) {
    if (!focus) return false;
    const auto* text = qobject_cast<const QTextEdit*>(focus);
    const auto* line = qobject_cast<const QLineEdit*>(focus);
    // Text controls have these slots whatever their state, so finding the slot says nothing about
    // them and their state is asked below. For any other control the slot is the only thing to go
    // by.
    if (!text && !line) return answers(focus, slot);
    const bool editable = text ? !text->isReadOnly() : !line->isReadOnly();
    const bool selected = text ? text->textCursor().hasSelection() : line->hasSelectedText();
    if (slot == "undo")
        return editable && (text ? text->document()->isUndoAvailable() : line->isUndoAvailable());
    if (slot == "redo")
        return editable && (text ? text->document()->isRedoAvailable() : line->isRedoAvailable());
    if (slot == "cut") return editable && selected;
    if (slot == "copy") return selected;
    // QTextEdit's canPaste() already weighs read-only state and the clipboard's formats. QLineEdit
    // offers no such call, so the same answer is put together here from its read-only flag and the
    // clipboard's text.
    if (slot == "paste") {
        if (text) return text->canPaste();
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return editable && clipboard && !clipboard->text().isEmpty();
    }
    if (slot == "selectAll") return text ? !text->document()->isEmpty() : !line->text().isEmpty();
    return false;
}

// Needs notes_, since the menus hang on its window and several actions keep its plain pointer. The
// bar and the lists are emptied first, so a second call builds afresh instead of appending. The
// lists only point at the menus and actions; their Qt parents own them.
void KPApp::buildMenus() {
    QMenuBar* bar = notes_->window()->menuBar();
    bar->clear();
    menus_.clear();
    KPWindow* w = notes_.get();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    item(file, QStringLiteral("&New Note"), QKeySequence(Qt::CTRL | Qt::Key_N),
         [w] { w->newNote(); });
    file->addSeparator();
    QAction* close = item(file, QStringLiteral("&Close"), QKeySequence(Qt::CTRL | Qt::Key_W),
                          [this] { closeActive(); });
    // closeActive picks among the main window, the preferences and the About box, so the key must
    // also answer while one of the latter two is active; the default window context would limit it
    // to the main window.
    close->setShortcutContext(Qt::ApplicationShortcut);
    file->addSeparator();
    // Goes through quitAsked, not quit, so the person is asked first when edits would be lost.
    QAction* quitItem = item(
        file, QStringLiteral("&Quit Kestrel Notes"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        [this] { quitAsked(); }, QAction::QuitRole);
    quitItem->setShortcutContext(Qt::ApplicationShortcut);
    menus_.push_back(file);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    editItems_.clear();
    // The slot name is kept as a bare pointer in both the lambda and editItems_, which holds only
    // because callers pass string literals.
    const auto editItem = [this, edit](const char* title, const QKeySequence& keys,
                                       const char* slot) {
        QAction* a =
            item(edit, QString::fromUtf8(title), keys, [this, slot] { editCommand(slot); });
        editItems_.emplace_back(a, slot);
    };
    editItem("&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    editItem("&Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    edit->addSeparator();
    editItem("Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    editItem("&Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    editItem("&Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    editItem("Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
    // Shown, the items say what they can do for the focused text; hidden, they
    // are all on again, so their keys always reach the control.
    connect(edit, &QMenu::aboutToShow, this, [this] { validateEditItems(); });
    connect(edit, &QMenu::aboutToHide, this, [this] {
        for (const auto& [a, slot] : editItems_) a->setEnabled(true);
    });
    edit->addSeparator();
    item(edit, QStringLiteral("&Find\u2026"), QKeySequence(Qt::CTRL | Qt::Key_F),
         [w] { w->focusSearch(); });
    edit->addSeparator();
    QAction* prefsItem = item(
        edit, QStringLiteral("Pr&eferences\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
        [this] { showPreferences(); }, QAction::PreferencesRole);
    prefsItem->setShortcutContext(Qt::ApplicationShortcut);
    menus_.push_back(edit);

    QMenu* note = bar->addMenu(QStringLiteral("&Note"));
    // Ctrl+Backspace and Ctrl+Delete delete words while typing.
    QAction* deleteItem =
        item(note, QStringLiteral("&Delete"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete),
             [this, w] { w->deleteMenuNote(editFocus()); });
    note->addSeparator();
    QMenu* color = submenu(note, QStringLiteral("&Color"));
    QString colorKeys;
    // White comes first and gets tag 0; the named colours follow, so tag 3 stands for
    // KPColorNames()[2]. The order of this list must not change without the check in aboutToShow
    // below, which subtracts that 1 again.
    std::vector<QString> colors = {accessKeyed(QStringLiteral("White"), colorKeys)};
    for (const std::string& name : KPColorNames())
        colors.push_back(accessKeyed(titled(name), colorKeys));
    // One colour of seven, the note's own marked: radio items.
    auto* colorGroup = new QActionGroup(color);
    // This policy lets the group stand with nothing checked, which is the state when there is no
    // note or its colour is not in the list.
    colorGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (size_t tag = 0; tag < colors.size(); ++tag) {
        // The focus is asked for when the item is chosen, not when the menu is built, so pickColor
        // gets the control in use at that moment.
        QAction* a = item(color, colors[tag], QKeySequence(),
                          [this, w, tag] { w->pickColor(int(tag), editFocus()); });
        a->setData(int(tag));
        a->setCheckable(true);
        colorGroup->addAction(a);
    }
    // The marks are worked out anew at each opening, because the note or its colour may have
    // changed since. A note without a "color" counts as white, the same as one that says "white";
    // without a note every item is unchecked.
    connect(color, &QMenu::aboutToShow, this, [this, color] {
        const KTObject n = notes_->menuNote(editFocus());
        const std::string* tint = n ? n->ktString("color") : nullptr;
        const auto& names = KPColorNames();
        for (QAction* a : color->actions()) {
            const int tag = a->data().toInt();
            a->setChecked(n && (tag == 0 ? !tint || *tint == "white"
                                         : tint && *tint == names[size_t(tag - 1)]));
        }
    });
    moveMenu_ = submenu(note, QStringLiteral("&Move to"));
    // Filled at each opening, as the Board menu is, so the rows are made for the note and boards
    // of that moment.
    connect(moveMenu_, &QMenu::aboutToShow, this,
            [this] { notes_->fillMoveMenu(*moveMenu_, editFocus()); });
    // Shown, Delete and Color say whether there is a note to act on (none on
    // the corkboard until the keyboard picks a card); hidden, Delete is on
    // again, so its keys always answer, with a beep when there is none.
    QAction* colorItem = color->menuAction();
    connect(note, &QMenu::aboutToShow, this, [this, deleteItem, colorItem] {
        const KTObject n = notes_->menuNote(editFocus());
        // Delete needs a note whose "deleted" stamp is not above 0, while Color is content with
        // any note.
        deleteItem->setEnabled(n && KPStore::stamp(n, "deleted") <= 0);
        colorItem->setEnabled(bool(n));
    });
    connect(note, &QMenu::aboutToHide, this, [deleteItem, colorItem] {
        deleteItem->setEnabled(true);
        colorItem->setEnabled(true);
    });
    menus_.push_back(note);

    boardsMenu_ = bar->addMenu(QStringLiteral("&Board"));
    connect(boardsMenu_, &QMenu::aboutToShow, this,
            [this] { notes_->fillBoardsMenu(*boardsMenu_); });
    menus_.push_back(boardsMenu_);

    QMenu* format = bar->addMenu(QStringLiteral("F&ormat"));
    // One face and one size of many: radio items.
    QMenu* font = submenu(format, QStringLiteral("&Font"));
    auto* faceGroup = new QActionGroup(font);
    faceItems_.clear();
    QString faceKeys;
    for (const Face& f : faces) {
        // The group's addAction returns the action it was given, so one chain puts the item in the
        // menu and in the group. The group shows one mark at a time, and the setting's value
        // travels in the action's data.
        QAction* a = faceGroup->addAction(
            font->addAction(accessKeyed(QString::fromUtf8(f.title), faceKeys)));
        a->setCheckable(true);
        a->setData(QString::fromUtf8(f.value));
        a->setMenuRole(QAction::NoRole);
        // Listens to triggered, not toggled: validateFormatItems calls setChecked, and toggled
        // would send those changes back to the store as if they had been chosen.
        connect(a, &QAction::triggered, this, [this, a] { setFontFace(a); });
        faceItems_.push_back(a);
    }
    QMenu* size = submenu(format, QStringLiteral("&Size"));
    auto* sizeGroup = new QActionGroup(size);
    sizeItems_.clear();
    for (int s : sizes) {
        QAction* a = sizeGroup->addAction(size->addAction(QString::number(s)));
        a->setCheckable(true);
        a->setData(s);
        a->setMenuRole(QAction::NoRole);
        connect(a, &QAction::triggered, this, [this, a] { setFontSize(a); });
        sizeItems_.push_back(a);
    }
    connect(font, &QMenu::aboutToShow, this, [this] { validateFormatItems(); });
    connect(size, &QMenu::aboutToShow, this, [this] { validateFormatItems(); });
    // Sets the marks once now, so they do not wait for the first opening of a submenu.
    validateFormatItems();
    menus_.push_back(format);

    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    QAction* minimize = item(window, QStringLiteral("&Minimize"),
                             QKeySequence(Qt::CTRL | Qt::Key_M), [this] { minimizeActive(); });
    minimize->setShortcutContext(Qt::ApplicationShortcut);
    // Works on the main window whichever window is in front, unlike Minimize, and goes by the
    // window's present state, so a second choice undoes the first.
    item(window, QStringLiteral("&Zoom"), QKeySequence(), [w] {
        QMainWindow* m = w->window();
        if (m->isMaximized())
            m->showNormal();
        else
            m->showMaximized();
    });
    window->addSeparator();
    QAction* notesItem = item(window, QStringLiteral("&Notes"), QKeySequence(Qt::CTRL | Qt::Key_1),
                              [this] { showNotes(); });
    notesItem->setShortcutContext(Qt::ApplicationShortcut);
    menus_.push_back(window);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    item(
        help, QStringLiteral("&About Kestrel Notes"), QKeySequence(), [this] { showAbout(); },
        QAction::AboutRole);
    menus_.push_back(help);

    for (QMenu* m : menus_) m->menuAction()->setMenuRole(QAction::NoRole);

    // F10 opens the first menu, as on the desktops around it; with the
    // titles' Alt keys the whole bar is reachable without the pointer.
    QMainWindow* main = notes_->window();
    // The action belongs to the window, not the bar, so bar->clear() leaves it in place. Looking
    // it up by name keeps a rebuild from adding a second F10, which Qt would treat as ambiguous
    // and answer with neither.
    if (!main->findChild<QAction*>(QStringLiteral("KPMenuKey"))) {
        auto* menuKey = new QAction(main);
        menuKey->setObjectName(QStringLiteral("KPMenuKey"));
        menuKey->setShortcut(QKeySequence(Qt::Key_F10));
        connect(menuKey, &QAction::triggered, bar, [bar] {
            if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
        });
        // It sits in no menu, and a shortcut only works once its action has been added to a
        // widget.
        main->addAction(menuKey);
    }
}

// Every item is compared with the store's value, so a size outside the list, such as 13, leaves
// all the Size items unchecked.
void KPApp::validateFormatItems() {
    const int size = setup_.store->fontSize();
    for (QAction* a : sizeItems_) {
        a->setChecked(a->data().toInt() == size);
        a->setEnabled(true);
    }
    const QString face = QString::fromStdString(setup_.store->fontFace());
    for (QAction* a : faceItems_) {
        a->setChecked(a->data().toString() == face);
        a->setEnabled(true);
    }
}

void KPApp::setFontSize(QAction* item) {
    setup_.store->setFontSize(item->data().toInt());
    // A checkable item checks itself when chosen; the store decides.
    validateFormatItems();
}

void KPApp::setFontFace(QAction* item) {
    // The data holds the settings value, such as "serif", not the title with its access key.
    setup_.store->setFontFace(item->data().toString().toStdString());
    validateFormatItems();
}

namespace {
// A null widget is no menu, as qobject_cast passes null through; editFocus relies on this when
// nothing has the focus.
bool isMenu(const QWidget* w) {
    return qobject_cast<const QMenuBar*>(w) || qobject_cast<const QMenu*>(w);
}
}  // namespace

// A null `now`, as when the program loses the focus, leaves the remembered control alone.
// lastFocus_ is a QPointer, so it turns null by itself if that control is destroyed.
void KPApp::focusMoved(QWidget*, QWidget* now) {
    if (now && !isMenu(now)) lastFocus_ = now;
}

// May return null, either because nothing has the focus or because the remembered control is gone;
// callers must allow for it.
QWidget* KPApp::editFocus() const {
    QWidget* focus = QApplication::focusWidget();
    return isMenu(focus) ? lastFocus_.data() : focus;
}

void KPApp::validateEditItems() {
    const QWidget* focus = editFocus();
    for (const auto& [a, slot] : editItems_) a->setEnabled(KPCanEdit(focus, slot));
}

void KPApp::editCommand(const char* slot) {
    // The focused control answers, as the first responder would.
    QWidget* focus = editFocus();
    // The slot is checked first because the items are enabled while the menu is hidden, so a key
    // may arrive for a control without it. invokeMethod takes the bare name, without the "()" that
    // answers adds.
    if (focus && answers(focus, slot)) QMetaObject::invokeMethod(focus, slot);
}

// Any other active window, or none at all, falls through to the main window. notes_ must exist by
// then.
QWidget* KPApp::frontWindow() const {
    QWidget* active = QApplication::activeWindow();
    if (prefs_ && active == prefs_->prefs().window()) return active;
    if (about_ && active == about_) return about_;
    return notes_->window();
}

void KPApp::minimizeActive() {
    frontWindow()->showMinimized();
}

void KPApp::closeActive() {
    // close() sends the window a close event, which hide() would not, so whatever the window does
    // on closing still happens.
    frontWindow()->close();
}
