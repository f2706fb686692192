// Filling the store: from "pending.json" at start, then from the daemon's
// three documents, from the cache files while the daemon cannot be had, and
// again every 5 seconds until it answers.
#include <cstdio>

#include "KPArk.h"
#include "KPStore.h"
#include "KTCallJob.h"
#include "KTJSON.h"
#include "KTNotify.h"
#include "KTWork.h"

namespace {

constexpr int64_t kRetryMs = 5000;
// Loads in a row that may fail on the boards alone before retries stop.
constexpr int kBoardsRetries = 12;

// Whether a fetch outcome stands for a document: read, or not there yet (404).
bool usable(const KTObject& outcome) {
    return outcome->ktDict("doc") || outcome->ktLong("http") == 404;
}

// The daemon's version of the document read, when it named one.
std::optional<std::string> version(const KTObject& outcome) {
    const std::string* version = outcome->ktString("version");
    return version ? std::optional<std::string>(*version) : std::nullopt;
}

// The outcome's document, taken out of it so the caller holds the only reference.
KTObject takeDoc(const KTObject& outcome) {
    KTObject doc = outcome->ktDict("doc");
    outcome->remove("doc");
    return doc;
}

// The text the document was parsed from, taken out of the outcome.
std::optional<std::string> takeReceived(const KTObject& outcome) {
    KTValue* found = outcome->find("received");
    if (!found || !found->string()) return std::nullopt;
    KTValue taken = std::move(*found);
    outcome->remove("received");
    // The value is this function's alone now: its text is moved, not copied.
    return std::move(*const_cast<std::string*>(taken.string()));
}

}  // namespace

KTWork& KPStore::work() const {
    return setup_.work ? *setup_.work : KTWork::api();
}

void KPStore::start() {
    adoptPending();
    boardsRead_ = false;
    boardsTries_ = 0;
    load();
    if (!loaded_ && setup_.loop && setup_.cacheWhileLoadingMs > 0) {
        // A daemon that does not answer may take its full time-out for each
        // document: the notes kept here are not held back that long.
        setup_.loop->cancel(cacheTimer_);
        cacheTimer_ =
            setup_.loop->after(setup_.cacheWhileLoadingMs, [this] { showCacheWhileLoading(); });
    }
    // The window made after this shows "Loading…", not an empty line.
    status_ = statusText();
    startEvents();
}

void KPStore::adoptBoardsCache() {
    if (boardsKnown_) return;
    if (const KTObject cached = readBoardsCache()) {
        adoptBoards(cached);
        boardsKnown_ = true;
    }
}

bool KPStore::adoptNotesCache() {
    if (loaded_) return false;
    KTObject cached = readCache();
    if (!cached) return false;
    adoptDisk(std::move(cached));
    loaded_ = true;
    return true;
}

void KPStore::showCacheWhileLoading() {
    cacheTimer_ = 0;
    adoptBoardsCache();
    if (!adoptNotesCache()) return;
    fromCache_ = true;
    // Edits wait for the daemon's document: an upload built on the cache
    // could erase what another client stored meanwhile.
    reread_ = true;
    changed(std::nullopt);
}

void KPStore::load() {
    if (saving_ || boardsSaving_) {
        loadWanted_ = true;
        return;
    }
    if (loading_++ == 0) loadingSince_ = now_ms();
    const std::shared_ptr<KPStore> self = shared_from_this();
    work().add(
        KTCallJob::call(self, &KPStore::loadOnWorker, std::any(accepted_), self, &KPStore::loaded));
}

std::any KPStore::loadOnWorker(KTJob&) {
    KTObject outcome = KTMakeObject();
    // A daemon that gave no answer at all is not asked again in the same
    // load: each try may wait out the whole time-out of a connection.
    KTObject unanswered;
    const auto next = [&](std::string_view path, bool keepText = false) {
        if (unanswered) return KTMakeObject({{"error", *unanswered->ktString("error")}});
        KTObject got = fetch(path, keepText);
        if (!got->find("http")) unanswered = got;
        return got;
    };
    outcome->set("boards", next(kBoardsPath));
    outcome->set("settings", next(kSettingsPath));
    // The text comes too: the cache file is made from it on the file
    // writer's thread, so the outcome reaches the window without waiting.
    outcome->set("notes", next(kNotesPath, true));
    return outcome;
}

KTObject KPStore::fetch(std::string_view path, bool keepText) const {
    KTObject outcome = KTMakeObject();
    std::string error;
    // Naming this client lets the daemon refuse, as stale, an upload built on
    // this read once another client stored the document. Settings are sent
    // whole and last wins: their upload has no merge to recover a refusal.
    KTHeaders headers;
    if (path != kSettingsPath) headers["X-Ark-Client"] = clientId_;
    std::optional<KTResponse> answer =
        setup_.ark ? setup_.ark->get(path, headers, &error) : std::nullopt;
    if (!answer) {
        outcome->set("error", error.empty() ? std::string("no answer") : error);
        return outcome;
    }
    const int status = answer->status();
    outcome->set("http", status);
    if (std::optional<std::string> version = answer->header("X-Ark-Version"))
        outcome->set("version", std::move(*version));
    if (status == 200) {
        std::string why;
        KTValue parsed = KTJSON::parse(answer->body(), &why);
        if (KTObject doc = parsed.object()) {
            outcome->set("doc", std::move(doc));
            if (keepText) outcome->set("received", answer->takeBody());
        } else {
            // Valid JSON that is no object leaves the parser without a message.
            if (why.empty()) why = "not an object";
            outcome->set("error", "the file is not JSON (" + why + ")");
        }
    } else if (status == 401) {
        outcome->set("error", std::string(kTokenWanted));
    } else if (status != 404) {
        outcome->set("error", answered(status));
    }
    return outcome;
}

void KPStore::loadIfWanted() {
    if (!loadWanted_ || saving_ || boardsSaving_) return;
    loadWanted_ = false;
    load();
}

void KPStore::loaded(KTJob& job) {
    --loading_;
    // An answer, or a failure that shows the cache itself.
    if (setup_.loop) setup_.loop->cancel(cacheTimer_);
    cacheTimer_ = 0;
    // An upload accepted while this load was under way may be newer than what
    // the load read; merging the older document after it would take the old
    // versions back (the stamps now match what the daemon was told). Read again.
    const uint64_t* acceptedAtQueue = job.contextAs<uint64_t>();
    if (acceptedAtQueue && *acceptedAtQueue != accepted_) {
        // The daemon counts this client as having read what the dropped load
        // read: an upload before the next merge would erase it unseen.
        reread_ = true;
        load();
        return;
    }
    const KTObject* result = job.resultAs<KTObject>();
    const auto part = [&](std::string_view key) {
        KTObject outcome = result && *result ? (*result)->ktDict(key) : nullptr;
        if (!outcome) outcome = KTMakeObject({{"error", job.error().value_or("no answer")}});
        return outcome;
    };
    const KTObject notes = part("notes"), settings = part("settings"), boards = part("boards");

    if (setup_.loop) setup_.loop->cancel(retryTimer_);
    retryTimer_ = 0;
    const auto armRetry = [this] {
        if (setup_.loop) retryTimer_ = setup_.loop->after(kRetryMs, [this] { retry(); });
    };

    bool boardsFailed = false;
    if (usable(boards)) {
        boardsVersion_ = version(boards);
        adoptBoards(takeDoc(boards));
        boardsRead_ = true;
        boardsKnown_ = true;
        boardsTries_ = 0;
        writeBoardsCache();
    } else {
        boardsFailed = true;
        adoptBoardsCache();
    }

    if (usable(notes)) {
        KTObject doc = takeDoc(notes);
        std::optional<std::string> received = doc ? takeReceived(notes) : std::nullopt;
        if (!doc) doc = KTMakeObject({{"notes", KTMakeArray()}});
        notesVersion_ = version(notes);
        adoptDisk(std::move(doc), std::move(received));
        // Nothing left to send (the daemon took it all): no upload is waited for.
        if (!dirty_) uploadFailed_ = false;
        if (!uploadFailed_) away_.reset();
        loaded_ = true;
        fromCache_ = false;
        mergeFirst_ = false;
        reread_ = false;
        if (dirty_) scheduleSave();
        if (boardsFailed) {
            if (boardsTries_++ < kBoardsRetries) armRetry();
        } else if (boardsDirty_) {
            saveBoards();
        }
    } else {
        const std::string* error = notes->ktString("error");
        away_ = error ? *error : std::string("no answer");
        // The daemon may have counted the read whose answer was lost: the
        // next upload must be built on a merged one.
        reread_ = true;
        adoptNotesCache();
        armRetry();
    }

    if (usable(settings)) {
        const KTObject doc = settings->ktDict("doc");
        settings_->clear();
        if (doc)
            for (const auto& [key, value] : *doc) settings_->set(key, value);
        settingsLoaded_ = true;
        if (setup_.notify) setup_.notify->post(KPSettingsChangedNotification, this);
    }

    changed(std::nullopt);
}

void KPStore::retry() {
    retryTimer_ = 0;
    load();
}
