#include "KCSession.h"

#include <QEventLoop>
#include <filesystem>

#include "KPArk.h"
#include "KPStore.h"
#include "KTFiles.h"
#include "KTHTTP.h"
#include "KTLog.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTQtDefaults.h"
#include "KTQtLoop.h"
#include "KTText.h"

namespace {

// How long the first load may take: three documents, each allowed the HTTP
// client's own connect and read time.
constexpr int64_t kLoadWaitMs = 120000;
// Quitting's wait: 41 ticks of 0.25 seconds.
constexpr int64_t kQuitTickMs = 250;
constexpr int kQuitTicks = 40;

std::nullptr_t fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return nullptr;
}

}  // namespace

KCSession::~KCSession() = default;

std::unique_ptr<KCSession> KCSession::open(const KCArgs& args, std::string* error) {
    std::unique_ptr<KCSession> s(new KCSession);

    // The address: given, or the window's, read and never written back.
    std::string address;
    if (args.ark) {
        address = *args.ark;
    } else {
        const KTQtDefaults window;
        address = window.string("ArkURL").value_or(std::string());
    }
    if (kt_trim(address).empty())
        return fail(
            error,
            "no ark address: pass --ark URL, or set one in Kestrel Notes (Edit > Preferences)");

    // The token: from the file into a keychain of this run only, else the
    // window's, under the account of the same settings folder as the window.
    const std::string account = KPArk::profileAccount();
    if (args.tokenFile) {
        const auto text = KTFiles::readAll(*args.tokenFile);
        if (!text) return fail(error, "cannot read the token file " + *args.tokenFile);
        const std::string token = kt_trim(text->substr(0, text->find('\n')));
        s->keychain_ = std::make_unique<KTMemoryKeychain>();
        if (!token.empty()) s->keychain_->add(KPArk::kService, account, token);
    } else {
        s->keychain_ = KTKeychain::system();
    }

    // The client keeps its address in defaults of its own, so the window's stay as they are.
    s->defaults_ = std::make_unique<KTMemoryDefaults>();
    s->defaults_->set("ArkURL", address);
    s->ark_ = std::make_shared<KPArk>(*s->defaults_, *s->keychain_, nullptr, account);
    KPArk::setShared(s->ark_);

    if (args.cache) {
        std::error_code ignored;
        s->root_ = std::filesystem::absolute(*args.cache, ignored).lexically_normal().string();
        if (s->root_.empty()) s->root_ = *args.cache;
        while (s->root_.size() > 1 && s->root_.back() == '/') s->root_.pop_back();
    } else if (const auto data = KTFiles::appSupportDir()) {
        s->root_ = *data + "/Kestrel Notes Companion";
    } else {
        return fail(error, "no data folder for the cache: pass --cache DIR");
    }
    if (!KTFiles::makeDirs(s->root_))
        return fail(error, "cannot make the cache folder " + s->root_);

    const auto base = s->ark_->base();
    if (base && base->rfind("https:", 0) == 0) {
        std::string why = "no resource folder";
        const auto resources = KTFiles::resourceDir();
        if (!resources || !KTHTTP::setUpWithAnchors(*resources + "/cacert.pem", &why))
            KTLogf("Kestrel Notes: %s", why.c_str());
    }

    s->loop_ = std::make_unique<KTQtLoop>();
    KTLoop::setMain(s->loop_.get());
    s->store_ = std::make_shared<KPStore>(KPStore::Setup{
        .loop = s->loop_.get(),
        .notify = &KTNotify::center(),
        .root = s->root_,
        .ark = s->ark_,
        .work = nullptr,
        .events = {},
    });
    return s;
}

void KCSession::noteSignal() {
    ++signals_;
    if (wake_) wake_();
}

bool KCSession::runUntil(const std::function<bool()>& done, int64_t timeoutMs, int64_t tickMs) {
    if (done()) return true;
    QEventLoop wait;
    auto check = [&] {
        if (done()) wait.quit();
    };
    const int owner = 0;  // the observers of this wait, removed with it
    KTNotify& center = KTNotify::center();
    center.observe(&owner, KPStoreChangedNotification, store_.get(),
                   [&](const KTNote&) { check(); });
    center.observe(&owner, KPStoreStateNotification, store_.get(), [&](const KTNote&) { check(); });
    const KTLoop::TimerId tick = loop_->every(tickMs, check);
    const KTLoop::TimerId deadline =
        timeoutMs >= 0 ? loop_->after(timeoutMs, [&] { wait.quit(); }) : 0;
    wake_ = [&] { wait.quit(); };
    wait.exec();
    wake_ = nullptr;
    loop_->cancel(tick);
    loop_->cancel(deadline);
    center.removeObserver(&owner);
    return done();
}

bool KCSession::startAndLoad() {
    // Every load ends in "KPStoreChanged"; the first one after start is the
    // outcome of start's own load, whether the daemon answered or not.
    bool outcome = false;
    const int owner = 0;
    KTNotify::center().observe(&owner, KPStoreChangedNotification, store_.get(),
                               [&](const KTNote&) { outcome = true; });
    store_->start();
    const int before = signals_;
    runUntil([&] { return outcome || signals_ > before; }, kLoadWaitMs);
    KTNotify::center().removeObserver(&owner);
    return outcome;
}

bool KCSession::finish() {
    KPStore& store = *store_;
    store.flush();
    if (!store.isBusy()) return true;
    // Flushing on every tick sends at once what a stale answer's reload
    // scheduled, instead of waiting for its timer.
    int ticks = 0;
    const int before = signals_;
    const KTLoop::TimerId flusher = loop_->every(kQuitTickMs, [&] {
        ++ticks;
        store.flush();
    });
    runUntil([&] { return !store.isBusy() || ticks > kQuitTicks || signals_ > before; },
             (kQuitTicks + 2) * kQuitTickMs);
    loop_->cancel(flusher);
    return !store.isBusy();
}
