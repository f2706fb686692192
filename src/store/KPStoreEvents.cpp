// The live event stream: one thread per store keeps the daemon's event stream
// open, reconnects with growing waits, and hands the words "live", "offline"
// and "reload" to the main thread. The thread never sees the store's records;
// it holds the daemon client and reads its address and token afresh each pass.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "KPArk.h"
#include "KPStore.h"
#include "KTHTTP.h"
#include "KTJSON.h"
#include "KTText.h"

namespace {

constexpr int kReadTimeoutMs = 60000;
constexpr int kFirstPause = 2;
constexpr int kLongestPause = 60;

// The HTTP client's stream as the event thread reads it.
class HTTPEventStream : public KPEventStream {
  public:
    explicit HTTPEventStream(std::unique_ptr<KTStream> stream) : stream_(std::move(stream)) {}
    int status() const override { return stream_->status(); }
    std::optional<std::string> readLine() override { return stream_->readLine(); }
    void abort() override { stream_->abort(); }

  private:
    std::unique_ptr<KTStream> stream_;
};

std::unique_ptr<KPEventStream> openHTTP(const std::string& url, const KTHeaders& headers,
                                        int readTimeoutMs, std::string* error, KTCancel* cancel) {
    std::unique_ptr<KTStream> stream =
        KTHTTP::openStream(url, headers, readTimeoutMs, error, cancel);
    if (!stream) return nullptr;
    return std::make_unique<HTTPEventStream>(std::move(stream));
}

}  // namespace

// Shared by the store and its event thread; the thread holds it for its whole life.
struct KPStore::EventThread {
    std::shared_ptr<KPArk> ark;
    std::string clientId;
    KTLoop* loop = nullptr;
    std::weak_ptr<KPStore> store;  // the words reach the store only while it lives
    KPEventHooks hooks;

    std::mutex lock;
    std::condition_variable wake;   // stop or a new address, for the thread's own waits
    bool stop = false;              // guarded by lock
    bool renew = false;             // the address changed; guarded by lock
    std::string aimedAt;            // the address of this pass ("" none), guarded by lock
    KPEventStream* open = nullptr;  // the stream being read, guarded by lock
    // Calls off an opening that waits on a silent address: its connect and
    // the wait for the answer's head may each take half a minute.
    KTCancel opening;
    std::thread thread;

    bool stopping() {
        std::lock_guard<std::mutex> hold(lock);
        return stop;
    }
    // The daemon client's address, read afresh for a pass and remembered as
    // the one the thread is aimed at.
    std::shared_ptr<const std::string> aim() {
        std::lock_guard<std::mutex> hold(lock);
        std::shared_ptr<const std::string> base = ark ? ark->base() : nullptr;
        aimedAt = base ? *base : std::string();
        if (!stop) opening.rearm();
        return base;
    }
    // From the main thread: when the address is no longer the pass's, the
    // stream being read ends and a pause ends at once.
    void reaim() {
        std::lock_guard<std::mutex> hold(lock);
        const std::shared_ptr<const std::string> base = ark ? ark->base() : nullptr;
        if ((base ? *base : std::string()) == aimedAt) return;
        renew = true;
        opening.cancel();
        if (open) open->abort();
        wake.notify_all();
    }
    // Whether the address changed since the pass began; clears the mark.
    bool renewed() {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(renew, false);
    }
    enum class Read { Go, Skip, Stop };
    // Makes the stream abortable by stopEvents and a new address; Skip when
    // the address changed while it opened, Stop when stopping (stream untouched).
    Read reading(KPEventStream* stream) {
        std::lock_guard<std::mutex> hold(lock);
        if (stop) return Read::Stop;
        if (renew) return Read::Skip;
        open = stream;
        return Read::Go;
    }
    void doneReading() {
        std::lock_guard<std::mutex> hold(lock);
        open = nullptr;
    }
    // The pause between passes; false when the thread is to end.
    bool pause(int seconds) {
        if (hooks.wait) return !stopping() && hooks.wait(seconds) && !stopping();
        std::unique_lock<std::mutex> hold(lock);
        wake.wait_for(hold, std::chrono::seconds(seconds), [this] { return stop || renew; });
        return !stop;
    }
};

void KPStore::startEvents() {
    if (events_) {
        events_->reaim();
        return;
    }
    auto events = std::make_shared<EventThread>();
    events->ark = setup_.ark;
    events->clientId = clientId_;
    events->loop = setup_.loop;
    events->store = weak_from_this();
    events->hooks = setup_.events;
    // Aimed from the start, so a second start at the same address changes nothing.
    events->aim();
    if (!events->hooks.open) {
        // The thread holds its state, and so this cancel, for its whole life.
        events->hooks.open = [cancel = &events->opening](const std::string& url,
                                                         const KTHeaders& headers, int timeoutMs,
                                                         std::string* error) {
            return openHTTP(url, headers, timeoutMs, error, cancel);
        };
    }
    events->thread = std::thread([events] { eventLoop(events); });
    events_ = std::move(events);
}

void KPStore::stopEvents() {
    if (!events_) return;
    {
        std::lock_guard<std::mutex> hold(events_->lock);
        events_->stop = true;
        events_->opening.cancel();
        if (events_->open) events_->open->abort();
    }
    events_->wake.notify_all();
    if (events_->thread.joinable()) events_->thread.join();
}

void KPStore::post(EventThread& events, std::string_view word) {
    if (!events.loop) return;
    events.loop->post([store = events.store, message = KTMakeObject({{"do", word}})] {
        if (const std::shared_ptr<KPStore> alive = store.lock()) alive->onMain(message);
    });
}

void KPStore::eventLoop(const std::shared_ptr<EventThread>& events) {
    EventThread& ev = *events;
    int pause = kFirstPause;
    bool hadStream = false;
    while (!ev.stopping()) {
        // Read afresh each pass: an address changed in the preferences counts
        // from now, and a start against it ends the pass at once.
        const std::shared_ptr<const std::string> base = ev.aim();
        bool streamed = false;
        if (base) {
            KTHeaders headers = ev.ark->headers();
            headers["Accept"] = "text/event-stream";
            std::string error;
            std::unique_ptr<KPEventStream> stream =
                ev.hooks.open(*base + std::string(kEventsPath), headers, kReadTimeoutMs, &error);
            const EventThread::Read read = stream && stream->status() == 200
                                               ? ev.reading(stream.get())
                                               : EventThread::Read::Skip;
            if (read == EventThread::Read::Stop) return;
            if (read == EventThread::Read::Go) {
                streamed = true;
                // Changes may have been missed while the stream was down.
                if (hadStream) post(ev, "reload");
                post(ev, "live");
                while (const std::optional<std::string> line = stream->readLine()) {
                    if (line->rfind("data:", 0) != 0) continue;
                    const KTObject change =
                        KTJSON::parse(kt_trim_blanks(std::string_view(*line).substr(5))).object();
                    if (!change) continue;
                    const std::string* app = change->ktString("app");
                    if (!app || *app != "Notes") continue;
                    // This run's own writes are known already; an unnamed writer is another.
                    const std::string* client = change->ktString("client");
                    if (client && *client == ev.clientId) continue;
                    post(ev, "reload");
                }
                ev.doneReading();
            }
            stream.reset();  // closes it, whatever its status
        }
        post(ev, "offline");
        if (!ev.renewed()) {
            if (streamed) {
                hadStream = true;
                if (!ev.pause(kFirstPause)) return;
                pause = 2 * kFirstPause;
            } else {
                if (!ev.pause(pause)) return;
                pause = std::min(2 * pause, kLongestPause);
            }
            if (!ev.renewed()) continue;
        }
        // A new address, during the pass or its pause: the start against it
        // has just loaded, so its first stream is a first one, tried at once,
        // and its failures count from the first pause.
        hadStream = false;
        pause = kFirstPause;
    }
}

void KPStore::onMain(const KTValue& message) {
    const KTObject body = message.object();
    const std::string* word = body ? body->ktString("do") : nullptr;
    if (!word) return;
    if (*word == "live") {
        live_ = true;
        tell();
    } else if (*word == "offline") {
        live_ = false;
        tell();
    } else if (*word == "reload") {
        load();
    }
}
