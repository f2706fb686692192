// The menu bar, arranged as Linux desktop programs arrange theirs: File, Edit,
// Note, Board, Format, Window, Help. Quit, Preferences and About carry their
// Qt menu roles, so the same code gives a Mac its application menu; every
// other item keeps its place (no role guessed from its title).
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include "KPApp.h"
#include "KPNote.h"
#include "KPPrefs.h"
#include "KPStore.h"
#include "KTPreferences.h"

const std::vector<KPApp::Face> KPApp::faces = {
    {"Sans Serif", "sans"},
    {"Serif", "serif"},
    {"Monospaced", "mono"},
};
const std::vector<int> KPApp::sizes = {10, 11, 12, 14, 16, 18, 20, 24};

namespace {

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
    sub->menuAction()->setMenuRole(QAction::NoRole);
    return sub;
}

// Capitalised colour name: "yellow" -> "Yellow".
QString titled(const std::string& name) {
    QString t = QString::fromStdString(name);
    if (!t.isEmpty()) t[0] = t[0].toUpper();
    return t;
}

}  // namespace

void KPApp::buildMenus() {
    QMenuBar* bar = notes_->window()->menuBar();
    bar->clear();
    menus_.clear();
    KPWindow* w = notes_.get();

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    item(file, QStringLiteral("New Note"), QKeySequence(Qt::CTRL | Qt::Key_N),
         [w] { w->newNote(); });
    file->addSeparator();
    QAction* close = item(file, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W),
                          [this] { closeActive(); });
    close->setShortcutContext(Qt::ApplicationShortcut);
    file->addSeparator();
    QAction* quitItem = item(
        file, QStringLiteral("Quit Kestrel Notes"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        [this] { quit(); }, QAction::QuitRole);
    quitItem->setShortcutContext(Qt::ApplicationShortcut);
    menus_.push_back(file);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    item(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z),
         [this] { editCommand("undo"); });
    item(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
         [this] { editCommand("redo"); });
    edit->addSeparator();
    item(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X),
         [this] { editCommand("cut"); });
    item(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C),
         [this] { editCommand("copy"); });
    item(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V),
         [this] { editCommand("paste"); });
    item(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
         [this] { editCommand("selectAll"); });
    edit->addSeparator();
    item(edit, QStringLiteral("Find\u2026"), QKeySequence(Qt::CTRL | Qt::Key_F),
         [w] { w->focusSearch(); });
    edit->addSeparator();
    QAction* prefsItem = item(
        edit, QStringLiteral("Preferences\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
        [this] { showPreferences(); }, QAction::PreferencesRole);
    prefsItem->setShortcutContext(Qt::ApplicationShortcut);
    menus_.push_back(edit);

    QMenu* note = bar->addMenu(QStringLiteral("Note"));
    // Ctrl+Backspace and Ctrl+Delete delete words while typing.
    item(note, QStringLiteral("Delete"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete),
         [w] { w->deleteNote(); });
    note->addSeparator();
    QMenu* color = submenu(note, QStringLiteral("Color"));
    std::vector<QString> colors = {QStringLiteral("White")};
    for (const std::string& name : KPColorNames()) colors.push_back(titled(name));
    for (size_t tag = 0; tag < colors.size(); ++tag) {
        QAction* a = item(color, colors[tag], QKeySequence(), [w, tag] { w->pickColor(int(tag)); });
        a->setData(int(tag));
    }
    moveMenu_ = submenu(note, QStringLiteral("Move to"));
    connect(moveMenu_, &QMenu::aboutToShow, this, [this] { notes_->fillMoveMenu(*moveMenu_); });
    menus_.push_back(note);

    boardsMenu_ = bar->addMenu(QStringLiteral("Board"));
    connect(boardsMenu_, &QMenu::aboutToShow, this,
            [this] { notes_->fillBoardsMenu(*boardsMenu_); });
    menus_.push_back(boardsMenu_);

    QMenu* format = bar->addMenu(QStringLiteral("Format"));
    QMenu* font = submenu(format, QStringLiteral("Font"));
    faceItems_.clear();
    for (const Face& f : faces) {
        QAction* a = font->addAction(QString::fromUtf8(f.title));
        a->setCheckable(true);
        a->setData(QString::fromUtf8(f.value));
        a->setMenuRole(QAction::NoRole);
        connect(a, &QAction::triggered, this, [this, a] { setFontFace(a); });
        faceItems_.push_back(a);
    }
    QMenu* size = submenu(format, QStringLiteral("Size"));
    sizeItems_.clear();
    for (int s : sizes) {
        QAction* a = size->addAction(QString::number(s));
        a->setCheckable(true);
        a->setData(s);
        a->setMenuRole(QAction::NoRole);
        connect(a, &QAction::triggered, this, [this, a] { setFontSize(a); });
        sizeItems_.push_back(a);
    }
    connect(font, &QMenu::aboutToShow, this, [this] { validateFormatItems(); });
    connect(size, &QMenu::aboutToShow, this, [this] { validateFormatItems(); });
    validateFormatItems();
    menus_.push_back(format);

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    item(window, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M),
         [w] { w->window()->showMinimized(); });
    item(window, QStringLiteral("Zoom"), QKeySequence(), [w] {
        QMainWindow* m = w->window();
        if (m->isMaximized())
            m->showNormal();
        else
            m->showMaximized();
    });
    window->addSeparator();
    QAction* notesItem = item(window, QStringLiteral("Notes"), QKeySequence(Qt::CTRL | Qt::Key_1),
                              [this] { showNotes(); });
    notesItem->setShortcutContext(Qt::ApplicationShortcut);
    menus_.push_back(window);

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    item(
        help, QStringLiteral("About Kestrel Notes"), QKeySequence(), [this] { showAbout(); },
        QAction::AboutRole);
    menus_.push_back(help);

    for (QMenu* m : menus_) m->menuAction()->setMenuRole(QAction::NoRole);
}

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
    setup_.store->setFontFace(item->data().toString().toStdString());
    validateFormatItems();
}

void KPApp::editCommand(const char* slot) {
    // The focused control answers, as the first responder would.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    const QMetaObject* meta = focus->metaObject();
    const QByteArray signature = QByteArray(slot) + "()";
    if (meta->indexOfMethod(signature.constData()) >= 0) QMetaObject::invokeMethod(focus, slot);
}

void KPApp::closeActive() {
    QWidget* active = QApplication::activeWindow();
    if (prefs_ && active == prefs_->prefs().window()) {
        active->close();
        return;
    }
    if (about_ && active == about_) {
        about_->close();
        return;
    }
    notes_->window()->close();
}
