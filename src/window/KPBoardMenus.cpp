/*
 * Builds the menus for picking, changing and moving between boards, and turns a chosen item back
 * into a checked request. The filling functions read the store and attach ids to the items as
 * QVariant data: a plain string names a board, or the note to delete, and a map names a note and
 * its target board. KPPickedBoard() and KPMoveOf() decode that data and look the ids up again,
 * since the store may have changed while a menu was open. Nothing here edits the store; that is
 * left to the callbacks in KPBoardActions.
 */
#include "KPBoardMenus.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMetaObject>
#include <QVariantMap>

#include "KPNote.h"
#include "KPStore.h"
#include "KPWindowText.h"

namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Wider names are cut: a menu should never outgrow the screen.
constexpr int kMenuTitleWidth = 360;

// The callback is copied into the connection, so the caller's actions need not outlive the call.
// The action is also the connection's context, so the connection ends with the item. An empty
// callback gives an item that does nothing.
QAction* item(QMenu& menu, const QString& title, const std::function<void(QAction*)>& action,
              const QVariant& data = {}) {
    QAction* a = menu.addAction(title);
    a->setData(data);
    if (action) QObject::connect(a, &QAction::triggered, a, [a, action] { action(a); });
    return a;
}

// A draft cannot be moved or deleted from these menus, nor can a missing or deleted note.
bool movable(const KPStore& store, const KTObject& note) {
    return note && KPStore::stamp(note, "deleted") <= 0 && !store.isDraft(note);
}

}  // namespace

// Qt would show what follows a tab as a shortcut, and "&" as a mnemonic. Doubling comes after the
// cut, so the width is measured on the name as shown and no "&&" pair is split: "R&D" becomes
// "R&&D".
QString KPMenuTitle(std::string_view name) {
    QString title = qs(name);
    title.replace(u'\t', u' ');
    title = QFontMetrics(QApplication::font("QMenu"))
                .elidedText(title, Qt::ElideRight, kMenuTitleWidth);
    title.replace(u'&', QStringLiteral("&&"));
    return title;
}

void fillBoardsMenu(QMenu& menu, const KPStore& store, std::string_view boardUp,
                    const KPBoardActions& actions) {
    const std::vector<KTObject> boards = store.boards();
    const bool canChange = store.canChangeBoards();
    menu.clear();
    // One board of many: the items show as radio items. The group goes with
    // its first item when the menu is filled again.
    QActionGroup* group = nullptr;
    const auto board = [&](const std::string& id) {
        QAction* a = item(menu, KPMenuTitle(store.nameOfBoard(id)), actions.pickBoard, qs(id));
        if (!group) group = new QActionGroup(a);
        group->addAction(a);
        a->setCheckable(true);
        a->setChecked(id == boardUp);
    };
    // The first board has the empty id and no record in boards(), so it is added by hand.
    board(std::string());
    for (const KTObject& b : boards)
        if (const std::string* id = b->ktString("id")) board(*id);
    menu.addSeparator();
    item(menu, QStringLiteral("&New Board\u2026"), actions.newBoard)->setEnabled(canChange);
    // The first board has no record to rename or delete, so both items are off while it is up.
    item(menu, QStringLiteral("&Rename Board\u2026"), actions.renameBoard)
        ->setEnabled(canChange && !boardUp.empty());
    item(menu, QStringLiteral("&Delete Board\u2026"), actions.deleteBoard)
        ->setEnabled(canChange && !boardUp.empty());
    // Opened from the keyboard, the menu starts on the board up rather than on
    // its first board, so Return shows the board up and the arrows go from it.
    // Qt lights the first item after the menu is filled, hence the later turn.
    QMetaObject::invokeMethod(
        &menu,
        [&menu] {
            const QList<QAction*> items = menu.actions();
            // Acts only if the highlight is still on the first item, so a choice the user has
            // already made stays.
            if (!menu.isVisible() || items.isEmpty() || menu.activeAction() != items.first())
                return;
            const auto up = std::find_if(items.begin(), items.end(),
                                         [](const QAction* a) { return a->isChecked(); });
            if (up != items.end()) menu.setActiveAction(*up);
        },
        Qt::QueuedConnection);
}

// Lists the boards a note could go to, or all of them when the note is null. For a note on "b1"
// with boards "b1" and "b2" that is the first board and "b2"; a note whose board was deleted
// counts as on the first board, which is then left out.
std::vector<KPBoardEntry> boardsBeside(const KPStore& store, const KTObject& note) {
    const std::optional<std::string> at =
        note ? std::optional<std::string>(store.boardOf(note)) : std::nullopt;
    std::vector<KPBoardEntry> list;
    if (!at || !at->empty()) list.push_back({std::string(), KPFirstBoard});
    for (const KTObject& b : store.boards()) {
        const std::string* id = b->ktString("id");
        if (id && (!at || *id != *at)) list.push_back({*id, store.nameOfBoard(*id)});
    }
    return list;
}

void fillMoveMenu(QMenu& menu, const KPStore& store, const KTObject& note, bool onBoard,
                  const KPBoardActions& actions) {
    // A note that cannot be moved is treated as none: the full list still shows, with its items
    // disabled.
    const KTObject moving = movable(store, note) ? note : KTObject();
    const std::string* id = moving ? moving->ktString("id") : nullptr;
    const std::vector<KPBoardEntry> list = boardsBeside(store, moving);
    menu.clear();
    for (const KPBoardEntry& e : list) {
        // With onBoard the item names its note, so the move does not depend on the selection;
        // otherwise KPMoveOf() applies the board to the selected note.
        const QVariant data = onBoard && id
                                  ? QVariant(QVariantMap{{QStringLiteral("note"), qs(*id)},
                                                         {QStringLiteral("board"), qs(e.id)}})
                                  : QVariant(qs(e.id));
        item(menu, KPMenuTitle(e.name), actions.moveToBoard, data)->setEnabled(bool(moving));
    }
    if (list.empty()) menu.addAction(QStringLiteral("No Other Boards"))->setEnabled(false);
}

// Returns null when there is nothing to act on. The parent owns the menu; without a parent the
// caller does.
QMenu* boardMenuFor(const KPStore& store, std::string_view noteId, const KPBoardActions& actions,
                    QWidget* parent) {
    const KTObject note = store.noteWithId(noteId);
    if (!movable(store, note)) return nullptr;
    auto* menu = new QMenu(parent);
    const std::vector<KPBoardEntry> list = boardsBeside(store, note);
    for (const KPBoardEntry& e : list) {
        const QVariantMap target{{QStringLiteral("note"), qs(noteId)},
                                 {QStringLiteral("board"), qs(e.id)}};
        item(*menu, QStringLiteral("Move to ") + KPMenuTitle(e.name), actions.moveToBoard, target);
    }
    if (!list.empty()) menu->addSeparator();
    item(*menu, QStringLiteral("&Delete"), actions.deleteCard, qs(noteId));
    return menu;
}

// An empty string is a valid answer, the first board; nullopt means no board was picked or it has
// gone since.
std::optional<std::string> KPPickedBoard(const KPStore& store, const QVariant& data) {
    if (data.typeId() != QMetaType::QString) return std::nullopt;
    std::string id = data.toString().toStdString();
    if (!store.hasBoard(id)) return std::nullopt;
    return id;
}

std::optional<KPMove> KPMoveOf(const KPStore& store, const QVariant& data,
                               const KTObject& selectedNote) {
    QVariant board = data;
    KTObject note = selectedNote;
    if (data.typeId() == QMetaType::QVariantMap) {
        const QVariantMap target = data.toMap();
        board = target.value(QStringLiteral("board"));
        const QVariant id = target.value(QStringLiteral("note"));
        // If the named note is gone the move is refused; it does not fall back to the selected
        // one.
        note = id.typeId() == QMetaType::QString ? store.noteWithId(id.toString().toStdString())
                                                 : KTObject();
    }
    if (!note || board.typeId() != QMetaType::QString) return std::nullopt;
    std::string id = board.toString().toStdString();
    if (!store.hasBoard(id)) return std::nullopt;
    return KPMove{note, std::move(id)};
}

// The first board cannot be deleted, and no second question is raised while a sheet is attached.
// The result only carries the question's texts and the board's id.
std::optional<KPBoardDeletion> KPBoardDeletionOf(const KPStore& store, std::string_view boardUp,
                                                 bool sheetAttached) {
    if (boardUp.empty() || !store.canChangeBoards() || sheetAttached) return std::nullopt;
    return KPBoardDeletion{std::string(boardUp), KPDeleteBoardTitle(qs(store.nameOfBoard(boardUp))),
                           KPDeleteBoardMessage(store.countOnBoard(boardUp))};
}
