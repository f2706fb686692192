// What the board and its toolbar button ask of their host, the window
// controller: opening a card, a card's menu, deleting a card from the
// keyboard, Escape, switching between board and pad, and the menu of boards.
// Implemented by the window; main thread only.
#pragma once

#include <string>

class KPBoardButton;
class QMenu;

class KPBoardHost {
  public:
    virtual ~KPBoardHost() = default;

    // A card was pressed and released over the same card, or opened from the
    // keyboard.
    virtual void boardOpen(const std::string& noteId) = 0;
    // Whether the host offers card menus at all, and the menu of one card (or
    // none). Menus stay the host's; the board only pops them up.
    virtual bool offersBoardMenu() const { return false; }
    virtual QMenu* boardMenuFor(const std::string& /*noteId*/) { return nullptr; }
    // The Delete key on a focused card: the same request as the card menu's
    // "Delete" item.
    virtual void boardDelete(const std::string& /*noteId*/) {}
    // Escape on the board: whether the host made something of it (the window
    // ends a search, giving back the board's own cards).
    virtual bool boardEscape() { return false; }
    // The board button was clicked; its arrow asks for the menu of boards
    // (none when there is no such menu). The menu stays the host's.
    virtual void toggleBoard(KPBoardButton* /*sender*/) {}
    virtual QMenu* boardsMenu() { return nullptr; }
};
