// The window's board menus: the menu of boards (the application's and the
// board button's), the "Move to" menu, a card's menu, the boards a note can
// move to, and the checks the board commands make before they act. Plain
// functions over the store and the window's state; main thread. Each item
// carries its target in its data and runs one of the window's operations.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KTJSON.h"

class KPStore;
class QAction;
class QMenu;
class QWidget;

// The window's operations the items run, each given the chosen item.
struct KPBoardActions {
    std::function<void(QAction*)> pickBoard;
    std::function<void(QAction*)> newBoard;
    std::function<void(QAction*)> renameBoard;
    std::function<void(QAction*)> deleteBoard;
    std::function<void(QAction*)> moveToBoard;
    std::function<void(QAction*)> deleteCard;
};

// A board a note can move to.
struct KPBoardEntry {
    std::string id;
    std::string name;
    bool operator==(const KPBoardEntry&) const = default;
};

// The board name as a menu item shows it: "&" kept literal, tabs as spaces,
// and a name too wide for a menu cut at its end, never inside a character.
QString KPMenuTitle(std::string_view name);

// Empties the menu and fills it: "Corkboard" and the store's boards (the board
// up checked; data: the board id), a separator, then "New Board…", "Rename
// Board…" and "Delete Board…", enabled when the store can change boards (the
// last two not on the first board).
void fillBoardsMenu(QMenu& menu, const KPStore& store, std::string_view boardUp,
                    const KPBoardActions& actions);

// The boards a note can move to: every board but its own, the first board
// first; every board for none.
std::vector<KPBoardEntry> boardsBeside(const KPStore& store, const KTObject& note);

// Empties the menu and fills it with the boards beside a note, enabled only
// when that note can move (neither deleted nor a draft): on the pad, its note
// (data: the board id); on the corkboard, the card the keyboard is on (data:
// the note and board ids, as a card menu's). "No Other Boards", disabled, when
// there is no board to move to.
void fillMoveMenu(QMenu& menu, const KPStore& store, const KTObject& note, bool onBoard,
                  const KPBoardActions& actions);

// A card's menu: "Move to " and each board beside the note (data: a map of
// "note" and "board"), a separator, then "Delete" (data: the note id). None
// for a note the store does not hold, a deleted note or a draft. The caller
// owns the menu; it is parented to `parent` when one is given.
QMenu* boardMenuFor(const KPStore& store, std::string_view noteId, const KPBoardActions& actions,
                    QWidget* parent = nullptr);

// The board a board item names, when it names one the store has (pickBoard).
std::optional<std::string> KPPickedBoard(const KPStore& store, const QVariant& data);

// What a move item moves and where (moveToBoard): a card item names both; a
// "Move to" item names the board and moves the note on the pad. None when
// there is no note or the store has no such board.
struct KPMove {
    KTObject note;
    std::string board;
};
std::optional<KPMove> KPMoveOf(const KPStore& store, const QVariant& data,
                               const KTObject& selectedNote);

// The alert that deleting the board up asks (deleteBoard): none when the board
// cannot be deleted now (the first board, boards unchangeable, a sheet open).
struct KPBoardDeletion {
    std::string board;
    QString title;
    QString message;
};
std::optional<KPBoardDeletion> KPBoardDeletionOf(const KPStore& store, std::string_view boardUp,
                                                 bool sheetAttached);
