// Where edits hand over to saving. For now an edit is kept in memory and in
// "pending.json"; the delayed notes upload and the boards upload start here.
#include "KPStore.h"

void KPStore::scheduleSave() {
    dirty_ = true;
    writePending();
    // The 0.8-second upload timer is armed here once uploads exist.
    tell();
}

void KPStore::saveBoards() {
    if (!boardsRead_) return;
    boardsDirty_ = true;
    // The boards upload starts here once uploads exist; until then the boards
    // stay dirty, and the caller's changed() reports the new state.
}
