// What screen readers see of the board and its button: the board is a list
// whose children are its cards (name: the note's title; description: the
// first lines of its text; role: list item), and the board button is a button
// with a menu. The interfaces are made by Qt's accessibility cache through a
// factory installed once; main thread only.
#pragma once

class KPBoardView;

// Installs the factory for the board and the board button (once per process).
void KPInstallAccessibleFactory();
// The board's list changed: stale card children are let go and listeners told.
void KPBoardAccessibleChanged(KPBoardView* board);
// The focus ring moved to a card of a focused board.
void KPBoardAccessibleFocus(KPBoardView* board, int index);
