// The store's writes to its cache folder, and what a failed one leaves for the
// status line.
#include "KPStore.h"
#include "KTFiles.h"

void KPStore::writeFile(const std::string& path, std::string_view bytes) {
    cannotSave_ = !KTFiles::writeAtomic(path, bytes);
}
