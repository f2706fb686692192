// The store's writes to its cache folder, at once or aside on the writer's
// thread in order, and what a failed one leaves for the status line.
#include "KPFileWriter.h"
#include "KPStore.h"
#include "KTFiles.h"
#include "KTUtil.h"

void KPStore::writeFile(const std::string& path, std::string bytes) {
    std::vector<FileChange> changes;
    changes.push_back({path, std::move(bytes)});
    changeFiles(std::move(changes));
}

std::optional<bool> KPStore::applyFileChanges(const std::vector<FileChange>& changes) {
    std::optional<bool> wrote;
    bool made = false;
    for (const FileChange& change : changes) {
        if (change.make) {
            made = true;
            wrote = KTFiles::writeAtomic(change.path, change.make());
            if (!*wrote) break;
            continue;
        }
        if (!change.bytes) {
            KTFiles::removeFile(change.path);
            continue;
        }
        wrote = KTFiles::writeAtomic(change.path, *change.bytes);
        if (!*wrote) break;
    }
    // A document parsed only to be written out leaves many small blocks
    // free (tens of MB for a large one): their pages go back at once.
    if (made) kt_trim_heap();
    return wrote;
}

void KPStore::changeFiles(std::vector<FileChange> changes, std::function<void(bool)> after) {
    KPFileWriter::Task task = [changes = std::move(changes)] { return applyFileChanges(changes); };
    if (!writer_) {
        const std::optional<bool> wrote = task();
        settled(wrote);
        if (after && wrote) after(*wrote);
        return;
    }
    // The callers have told the status already; a write that changes it tells again.
    writer_->add(std::move(task),
                 [weak = weak_from_this(), after = std::move(after)](std::optional<bool> wrote) {
                     const std::shared_ptr<KPStore> self = weak.lock();
                     if (!self) return;
                     const bool was = self->cannotSave_;
                     self->settled(wrote);
                     if (after && wrote) after(*wrote);
                     if (self->cannotSave_ != was) self->tell();
                 });
}

void KPStore::settled(std::optional<bool> wrote) {
    if (wrote) cannotSave_ = !*wrote;
}

void KPStore::settleFiles() const {
    if (writer_) writer_->wait();
}

void KPStore::holdFiles() {
    if (writer_) writer_->hold();
}

void KPStore::releaseFiles() {
    if (writer_) writer_->release();
}
