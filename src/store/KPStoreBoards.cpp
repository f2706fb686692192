// Saving boards: each board edit sends the whole boards document at once; one
// boards upload at a time, the edits made meanwhile following with its answer.
// There is no pending file: a failed or stale upload leads to a full reload,
// whose merge keeps the newer boards and sends them again.
#include "KPStore.h"
#include "KTCallJob.h"
#include "KTWork.h"

namespace {
constexpr int64_t kRetryMs = 5000;
}

void KPStore::saveBoards() {
    const int64_t now = now_ms();
    if (!boardsRead_) return;
    boardsDirty_ = true;
    if (boardsSaving_) return;            // the running upload's answer sends the rest
    if (reread_ || loading_ > 0) return;  // the load under way sends them
    boardsSaving_ = true;
    boardsDirty_ = false;
    Upload upload;
    upload.path = kBoardsPath;
    upload.data = serializeBoards(&upload.stamps);
    upload.read = boardsVersion_;
    upload.seq = nextSeq(now);
    const std::shared_ptr<KPStore> self = shared_from_this();
    work().add(KTCallJob::call(self, &KPStore::saveOnWorker, std::any(std::move(upload)), self,
                               &KPStore::savedBoards));
    tell();
}

void KPStore::savedBoards(KTJob& job) {
    boardsSaving_ = false;
    const Upload* upload = job.contextAs<Upload>();
    const Answered* result = job.resultAs<Answered>();
    if (result && upload) {
        const std::string* status = result->body->ktString("status");
        if (status && *status == "stale") {
            // The load's merge decides which boards survive and sends them again.
            boardsDirty_ = true;
            load();
            loadIfWanted();
            return;
        }
        ++accepted_;
        boardsVersion_ = result->version;
        for (const auto& [id, stamp] : upload->stamps) boardsTold_.insert_or_assign(id, stamp);
        writeBoardsCache();
        if (boardsDirty_)
            saveBoards();
        else
            tell();
        loadIfWanted();
        return;
    }
    away_ = job.error().value_or(std::string("no answer"));
    boardsDirty_ = true;
    if (!retryTimer_ && setup_.loop)
        retryTimer_ = setup_.loop->after(kRetryMs, [this] { retry(); });
    tell();
    loadIfWanted();
}
