// Saving notes: every edit goes to "pending.json" at once; a burst of edits
// becomes one upload of the whole notes document 0.8 seconds after its last
// edit; one notes upload at a time. A failed or stale upload is followed by a
// reload every 5 seconds (stale: at once), and the next upload carries the
// merge: a document that went out unmerged after an outage would erase what
// other clients wrote meanwhile. "pending.json" stays until an upload
// carrying every edit has been accepted.
#include <cstdio>

#include "KPArk.h"
#include "KPStore.h"
#include "KTCallJob.h"
#include "KTJSON.h"
#include "KTWork.h"

namespace {

constexpr int64_t kSaveDelayMs = 800;
constexpr int64_t kRetryMs = 5000;
// How long a notes upload waits for the loads under way.
constexpr int64_t kLoadWaitMs = 10000;

}  // namespace

int64_t KPStore::nextSeq(int64_t now) {
    lastSeq_ = now > lastSeq_ ? now : lastSeq_ + 1;
    return lastSeq_;
}

void KPStore::scheduleSave() {
    dirty_ = true;
    writePending();
    if (setup_.loop) {
        setup_.loop->cancel(saveTimer_);
        saveTimer_ = setup_.loop->after(kSaveDelayMs, [this] { saveNow(); });
    }
    tell();
}

void KPStore::saveNow() {
    saveTimer_ = 0;
    save();
}

void KPStore::save() {
    const int64_t now = now_ms();
    // Nothing goes out before the daemon's document has been merged once, nor
    // after a failed or stale upload until it has been merged again.
    if (!loaded_ || !dirty_ || mergeFirst_ || reread_) return;
    if (loading_ > 0 && now - loadingSince_ < kLoadWaitMs) {
        // The load's merge schedules the upload; should its answer be held,
        // the upload goes when the wait is over.
        if (setup_.loop) {
            setup_.loop->cancel(saveTimer_);
            saveTimer_ =
                setup_.loop->after(kLoadWaitMs - (now - loadingSince_), [this] { saveNow(); });
        }
        return;
    }
    if (saving_) {
        again_ = true;
        return;
    }
    saving_ = true;
    again_ = false;
    dirty_ = false;
    Upload upload;
    upload.path = kNotesPath;
    upload.data = serialize(&upload.stamps);
    upload.read = notesVersion_;
    upload.seq = nextSeq(now);
    // What went out of each note changed here: its base once the daemon takes it.
    for (const KTObject& note : notes_) {
        const std::string* id = note->ktString("id");
        if (!id) continue;
        const auto sent = upload.stamps.find(*id);
        if (sent == upload.stamps.end() || sent->second != stamp(note, "updated")) continue;
        const auto told = told_.find(*id);
        if (told == told_.end() || told->second != sent->second)
            upload.sent.try_emplace(*id, note->copy());
    }
    // Kept on disk before it goes: the daemon may take it and the program
    // end before the answer comes.
    if (!upload.sent.empty()) {
        remember(upload);
        writeBases();
    }
    const std::shared_ptr<KPStore> self = shared_from_this();
    work().add(KTCallJob::call(self, &KPStore::saveOnWorker, std::any(std::move(upload)), self,
                               &KPStore::saved));
    tell();
}

std::string KPStore::answered(int status) {
    return "the daemon answered " + std::to_string(status);
}

std::optional<KTResponse> KPStore::sendUpload(KTJob& job) const {
    const Upload* upload = job.contextAs<Upload>();
    if (!upload || !setup_.ark) {
        job.setError(std::string("no answer"));
        return std::nullopt;
    }
    KTHeaders headers = {{"X-Ark-Seq", std::to_string(upload->seq)}, {"X-Ark-Client", clientId_}};
    if (upload->read) headers["X-Ark-Read"] = *upload->read;
    std::string error;
    std::optional<KTResponse> answer = setup_.ark->put(upload->path, upload->data, headers, &error);
    if (!answer) job.setError(error.empty() ? std::string("no answer") : error);
    return answer;
}

std::any KPStore::saveOnWorker(KTJob& job) {
    const std::optional<KTResponse> answer = sendUpload(job);
    if (!answer) return {};
    const int status = answer->status();
    if (status == 200) {
        // An answer that is no object still means the daemon took the document.
        KTObject body = KTJSON::parse(answer->body()).object();
        return Answered{body ? body : KTMakeObject(), answer->header("X-Ark-Version")};
    }
    if (status == 401) {
        job.setError(std::string(kTokenWanted));
        return {};
    }
    job.setError(answered(status));
    return {};
}

void KPStore::saved(KTJob& job) {
    saving_ = false;
    const Upload* upload = job.contextAs<Upload>();
    const Answered* result = job.resultAs<Answered>();
    if (result && upload) {
        away_.reset();
        uploadFailed_ = false;
        const std::string* status = result->body->ktString("status");
        if (status && *status == "stale") {
            forgetRefused(*upload);
            dirty_ = true;
            mergeFirst_ = true;
            load();
        } else {
            ++accepted_;
            notesVersion_ = result->version;
            for (const auto& [id, stamp] : upload->stamps) told_.insert_or_assign(id, stamp);
            rebase(*upload);
            writeCache(upload->data);
            if (!dirty_ && !again_)
                dropPending();
            else
                writeBases();  // what waits now starts from what was taken
            if (boardsDirty_ && !boardsSaving_) saveBoards();
        }
        if (dirty_ || again_) {
            again_ = false;
            scheduleSave();
        } else {
            tell();
        }
        loadIfWanted();
        return;
    }
    away_ = job.error().value_or(std::string("no answer"));
    uploadFailed_ = true;
    dirty_ = true;
    mergeFirst_ = true;
    if (setup_.loop) {
        setup_.loop->cancel(retryTimer_);
        retryTimer_ = setup_.loop->after(kRetryMs, [this] { retrySave(); });
    }
    tell();
    loadIfWanted();
}

void KPStore::retrySave() {
    retryTimer_ = 0;
    // The load's merge schedules the upload once the daemon answers again.
    load();
}

void KPStore::flush() {
    if (!saveTimer_) return;
    if (setup_.loop) setup_.loop->cancel(saveTimer_);
    saveTimer_ = 0;
    save();
}
