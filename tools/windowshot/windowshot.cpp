// windowshot: builds the whole main window offscreen over a notes document
// (and its boards and settings) served as the daemon would serve them, and
// draws it into PNG files: once on the pad, once on the corkboard.
//
//   windowshot --notes NOTES.json [--boards BOARDS.json] [--settings SETTINGS.json]
//              [--open NOTE-ID] [--width W] [--height H] [--scale S]
//              --pad PAD.png --board BOARD.png
//
// --open puts that note on the pad (its board comes up); otherwise the first
// board's first note. --scale is the device pixel ratio.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "KPArk.h"
#include "KPStore.h"
#include "KPWindow.h"
#include "KTFiles.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTQtLoop.h"
#include "KTResponse.h"
#include "KTSpelling.h"
#include "KTWork.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: windowshot --notes NOTES.json [--boards BOARDS.json] "
                 "[--settings SETTINGS.json]\n"
                 "                  [--open NOTE-ID] [--width W] [--height H] [--scale S]\n"
                 "                  --pad PAD.png --board BOARD.png\n");
    return 2;
}

// An event stream that is connected and stays silent until it is aborted,
// so the window shows the store live.
class QuietStream : public KPEventStream {
  public:
    int status() const override { return 200; }
    std::optional<std::string> readLine() override {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return aborted_; });
        return std::nullopt;
    }
    void abort() override {
        std::lock_guard<std::mutex> hold(lock_);
        aborted_ = true;
        wake_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool aborted_ = false;
};

bool save(QMainWindow* window, const std::string& path) {
    const QImage image = window->grab().toImage();
    if (image.isNull() || !image.save(QString::fromStdString(path), "png")) {
        std::fprintf(stderr, "windowshot: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("windowshot: %s, %d x %d pixels\n", path.c_str(), image.width(), image.height());
    return true;
}

// Lets the loop run for a while, so pictures made in idle time are ready.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    std::string notesPath, boardsPath, settingsPath, open, padOut, boardOut;
    int width = 760, height = 560;
    double scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--notes" && more)
            notesPath = argv[++i];
        else if (a == "--boards" && more)
            boardsPath = argv[++i];
        else if (a == "--settings" && more)
            settingsPath = argv[++i];
        else if (a == "--open" && more)
            open = argv[++i];
        else if (a == "--width" && more)
            width = std::atoi(argv[++i]);
        else if (a == "--height" && more)
            height = std::atoi(argv[++i]);
        else if (a == "--scale" && more)
            scale = std::atof(argv[++i]);
        else if (a == "--pad" && more)
            padOut = argv[++i];
        else if (a == "--board" && more)
            boardOut = argv[++i];
        else
            return usage();
    }
    if (notesPath.empty() || padOut.empty() || boardOut.empty() || width < 300 || height < 240 ||
        scale < 1 || scale > 4)
        return usage();

    std::map<std::string, std::string> docs;
    for (const auto& [path, file] :
         {std::pair{KPStore::kNotesPath, notesPath}, std::pair{KPStore::kBoardsPath, boardsPath},
          std::pair{KPStore::kSettingsPath, settingsPath}}) {
        if (file.empty()) continue;
        std::string error;
        const std::optional<std::string> bytes = KTFiles::readAll(file, &error);
        if (!bytes) {
            std::fprintf(stderr, "windowshot: %s\n", error.c_str());
            return 1;
        }
        docs[std::string(path)] = *bytes;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);

    KTQtLoop loop;
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    KTWork work(2, &loop);
    // The daemon: the documents given, answered at once; uploads accepted.
    auto ark = std::make_shared<KPArk>(
        defaults, keychain,
        [&docs](const std::string& method, const std::string& url, const KTHeaders&,
                const std::optional<std::string>&, std::string*) -> std::optional<KTResponse> {
            if (method == "PUT") {
                KTResponse r(200, {}, url);
                r.setBody(R"({"status":"ok"})");
                return r;
            }
            for (const auto& [path, body] : docs)
                if (url.size() >= path.size() &&
                    url.compare(url.size() - path.size(), path.size(), path) == 0) {
                    KTResponse r(200, {}, url);
                    r.setBody(body);
                    return r;
                }
            return KTResponse(404, {}, url);
        });
    ark->setBase("http://127.0.0.1:7777");
    QTemporaryDir root;
    KPEventHooks events;
    events.open = [](const std::string&, const KTHeaders&, int, std::string*) {
        return std::unique_ptr<KPEventStream>(new QuietStream());
    };
    events.wait = [](int) { return false; };
    auto store = std::make_shared<KPStore>(KPStore::Setup{.loop = &loop,
                                                          .notify = &center,
                                                          .root = root.path().toStdString(),
                                                          .ark = ark,
                                                          .work = &work,
                                                          .events = std::move(events)});

    // The pad checks its words once the dictionary is made; the picture waits
    // for it, so that it shows the underlines.
    KTSpelling::shared();

    int result = 0;
    {
        KPWindow::Setup setup;
        setup.store = store;
        setup.defaults = &defaults;
        setup.notify = &center;
        setup.loop = &loop;
        KPWindow window(std::move(setup));
        window.window()->resize(width, height);
        window.show();
        store->start();
        QElapsedTimer waited;
        waited.start();
        while (!store->isLoaded() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!store->isLoaded()) {
            std::fprintf(stderr, "windowshot: the store did not load\n");
            return 1;
        }
        spin(300);
        if (const KTObject note = open.empty() ? KTObject() : store->noteWithId(open)) {
            // As the user would: bring the note's board up, then open its card.
            window.switchBoard(store->boardOf(note));
            spin(300);
            window.boardOpen(open);
        }
        spin(200);
        if (!save(window.window(), padOut)) result = 1;
        window.toggleBoard();
        spin(500);
        if (!save(window.window(), boardOut)) result = 1;
    }
    return result;
}
