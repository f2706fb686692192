// What the board and its toolbar button ask of their host, the window
// controller: opening a card, a card's menu, switching between board and pad,
// and the menu of boards. Implemented by the window; main thread only.
#pragma once

#include <string>

class QMenu;

class KPBoardHost {
  public:
    virtual ~KPBoardHost() = default;

    // A card was pressed and released over the same card.
    virtual void boardOpen(const std::string& noteId) = 0;
    // Whether the host offers card menus at all, and the menu of one card (or
    // none). Menus stay the host's; the board only pops them up.
    virtual bool offersBoardMenu() const { return false; }
    virtual QMenu* boardMenuFor(const std::string& /*noteId*/) { return nullptr; }
    // The board button was clicked; its arrow asks for the menu of boards.
    virtual void toggleBoard() {}
    virtual QMenu* boardsMenu() { return nullptr; }
};
