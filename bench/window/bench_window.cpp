// The window's search, measured from a key press in the search field to the
// corkboard repainted with the matches, at 10,000 notes, for a one-word and a
// two-word query; the same presses against a QSortFilterProxyModel that
// filters the same texts by the same words case-insensitively, shown in a
// QListView, the way list-based notes programs search. Both are up at once
// and their presses alternate, so both meet the same load of the machine.
// Two ways of pressing: the query typed one character at a time into the
// emptied field, as a person types it (every press timed, the first letters
// included), and the query's last letter alone, pressed again and again after
// an untimed Backspace. Then opening a card (click to the pad shown, no zoom)
// at 1,000 notes. Median and 99th percentile over 200 presses or clicks, in
// milliseconds.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

#include "KBNotesDoc.h"
#include "KPArk.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KPPadView.h"
#include "KPSearchField.h"
#include "KPStore.h"
#include "KPWindow.h"
#include "KTMemoryDefaults.h"
#include "KTMemoryKeychain.h"
#include "KTNotify.h"
#include "KTQtLoop.h"
#include "KTResponse.h"
#include "KTWork.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    };
    return {at(0.5), at(0.99)};
}

void spin(int msecs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < msecs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A store over an in-memory daemon holding `doc`, with a silent event stream.
struct Bench {
    explicit Bench(std::string doc) : doc_(std::move(doc)) {
        ark = std::make_shared<KPArk>(
            defaults, keychain,
            [this](const std::string& method, const std::string& url, const KTHeaders&,
                   const std::optional<std::string>&, std::string*) -> std::optional<KTResponse> {
                KTResponse r(200, {}, url);
                if (method == "PUT")
                    r.setBody(R"({"status":"ok"})");
                else if (url.find("notes.json") != std::string::npos)
                    r.setBody(doc_);
                else
                    return KTResponse(404, {}, url);
                return r;
            });
        ark->setBase("http://127.0.0.1:7777");
        KPEventHooks events;
        events.open = [](const std::string&, const KTHeaders&, int, std::string* error) {
            *error = "no events in the benchmark";
            return std::unique_ptr<KPEventStream>();
        };
        events.wait = [](int) { return false; };
        store = std::make_shared<KPStore>(KPStore::Setup{.loop = &loop,
                                                         .notify = &center,
                                                         .root = root.path().toStdString(),
                                                         .ark = ark,
                                                         .work = &work,
                                                         .events = std::move(events)});
        defaults.set("KPZoomSeconds", 0.0);
        KPWindow::Setup setup;
        setup.store = store;
        setup.defaults = &defaults;
        setup.notify = &center;
        setup.loop = &loop;
        // No zoom: every run is over at once.
        setup.zoom.now = [this] { return zoomClock += 10; };
        setup.zoom.sleep = [](int64_t) {};
        window = std::make_unique<KPWindow>(std::move(setup));
        window->window()->resize(760, 560);
        window->show();
        store->start();
        QElapsedTimer t;
        t.start();
        while (!store->isLoaded() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        spin(200);
    }

    std::string doc_;
    KTQtLoop loop;
    KTNotify center;
    KTMemoryDefaults defaults;
    KTMemoryKeychain keychain;
    KTWork work{2, &loop};
    std::shared_ptr<KPArk> ark;
    QTemporaryDir root;
    std::shared_ptr<KPStore> store;
    std::unique_ptr<KPWindow> window;
    double zoomClock = 0;
};

// Rows whose text holds every word of the filter, case-insensitively.
class WordsProxy : public QSortFilterProxyModel {
  public:
    void setWords(const QString& text) {
        words_ = text.split(' ', Qt::SkipEmptyParts);
        invalidateFilter();
    }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const QString text = sourceModel()->index(row, 0, parent).data().toString();
        for (const QString& w : words_)
            if (!text.contains(w, Qt::CaseInsensitive)) return false;
        return true;
    }

  private:
    QStringList words_;
};

// Time this thread spent running, in ms: what a press costs without the
// waits of a machine shared with other programs.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A search field and the view its results are shown in; the times of its
// presses (wall clock and this thread's running time), in ms.
struct Side {
    QLineEdit* field;
    std::function<void()> repaint;
    std::vector<double> typed, typedCpu, last, lastCpu;
};

void timedPress(Side& side, QChar key, std::vector<double>& wall, std::vector<double>& cpu) {
    const double cpuStart = threadMs();
    const auto start = Clock::now();
    QTest::keyClick(side.field, key.toLatin1());
    side.repaint();
    wall.push_back(ms(Clock::now() - start));
    cpu.push_back(threadMs() - cpuStart);
}

void clear(Side& side) {
    side.field->selectAll();
    QTest::keyClick(side.field, Qt::Key_Backspace);
    side.repaint();
}

// The query typed into each emptied field one character at a time, the sides
// taking turns at each press, until 200 presses of each are timed.
void typeQuery(std::vector<Side*> sides, const QString& query) {
    for (Side* side : sides) {
        side->typed.clear();
        side->typedCpu.clear();
    }
    while (sides[0]->typed.size() < 200) {
        for (Side* side : sides) clear(*side);
        for (int i = 0; i < query.size() && sides[0]->typed.size() < 200; ++i)
            for (Side* side : sides) timedPress(*side, query[i], side->typed, side->typedCpu);
    }
}

// The query but its last letter typed, then 200 presses of that letter, each
// followed by an untimed Backspace, the sides taking turns.
void pressLast(std::vector<Side*> sides, const QString& query) {
    for (Side* side : sides) {
        side->last.clear();
        side->lastCpu.clear();
        clear(*side);
        QTest::keyClicks(side->field, query.left(query.size() - 1));
        side->repaint();
    }
    for (int i = 0; i < 200; ++i)
        for (Side* side : sides) {
            timedPress(*side, query.back(), side->last, side->lastCpu);
            QTest::keyClick(side->field, Qt::Key_Backspace);
            side->repaint();
        }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // --board-only: the window's search alone (for profiling).
    const bool boardOnly = argc > 1 && std::string(argv[1]) == "--board-only";
    const QStringList queries = {"lasagne", "coffee beans"};

    std::printf("search key press to repainted results, 10,000 notes, 200 presses (ms)\n");
    {
        Bench b(KBNotesDocText(10000, 1));
        std::printf("  %zu notes listed on the first board\n", b.window->pages().size());
        QWidget* viewport = b.window->boardScroll()->viewport();
        b.window->setOnBoard(true, true);
        Side ours{b.window->searchField(), [&] { viewport->repaint(); }, {}, {}, {}, {}};

        // The same texts, listed by a proxy model over a string list.
        QStringList texts;
        const KTObject doc = KBNotesDoc(10000, 1);
        for (const KTValue& v : *doc->ktArray("notes"))
            if (const KTObject n = v.object(); n && n->ktLong("deleted") == 0)
                texts << QString::fromStdString(n->ktString("text") ? *n->ktString("text") : "");
        QMainWindow window;
        auto* central = new QWidget(&window);
        auto* column = new QVBoxLayout(central);
        auto* field = new QLineEdit(central);
        auto* list = new QListView(central);
        QStringListModel model(texts);
        WordsProxy filter;
        filter.setSourceModel(&model);
        list->setModel(&filter);
        column->addWidget(field);
        column->addWidget(list);
        window.setCentralWidget(central);
        QObject::connect(field, &QLineEdit::textEdited,
                         [&](const QString& t) { filter.setWords(t); });
        window.resize(760, 560);
        if (!boardOnly) window.show();
        spin(100);
        Side proxy{field, [&] { list->viewport()->repaint(); }, {}, {}, {}, {}};
        std::vector<Side*> sides = {&ours};
        if (!boardOnly) sides.push_back(&proxy);

        const auto line = [](const char* what, const std::vector<double>& wall,
                             const std::vector<double>& cpu) {
            const Figures f = figures(wall), c = figures(cpu);
            std::printf("    %-30s median %6.2f  p99 %6.2f   running %6.2f / %6.2f\n", what,
                        f.median, f.p99, c.median, c.p99);
            return std::pair(f, c);
        };
        for (const QString& q : queries) {
            std::printf("  \"%s\"\n", q.toUtf8().constData());
            typeQuery(sides, q);
            pressLast(sides, q);
            std::printf("    %zu matches on the board, %d in the list\n", b.window->pages().size(),
                        filter.rowCount());
            const auto typed = line("board, typed letter by letter", ours.typed, ours.typedCpu);
            const auto last = line("board, last letter", ours.last, ours.lastCpu);
            // How much of the last letter is the store's own query.
            std::vector<double> query, queryCpu;
            for (int i = 0; i < 50; ++i) {
                const double cpuStart = threadMs();
                const auto start = Clock::now();
                const auto found = b.store->notesOnBoard("", q.toStdString());
                query.push_back(ms(Clock::now() - start));
                queryCpu.push_back(threadMs() - cpuStart);
            }
            line("store's notesOnBoard alone", query, queryCpu);
            if (boardOnly) continue;
            const auto ptyped = line("proxy, typed letter by letter", proxy.typed, proxy.typedCpu);
            const auto plast = line("proxy, last letter", proxy.last, proxy.lastCpu);
            std::printf(
                "    proxy / board at p99: typed %.1f times (running %.1f), last letter %.1f "
                "times (running %.1f)\n",
                ptyped.first.p99 / typed.first.p99, ptyped.second.p99 / typed.second.p99,
                plast.first.p99 / last.first.p99, plast.second.p99 / last.second.p99);
        }
        std::printf(
            "  (median and p99 of the wall clock, then of the main thread's running time;\n"
            "   goals: board p99 at most 16 ms, and at least 2 times faster than the proxy)\n");
        if (boardOnly) return 0;
    }

    {
        Bench b(KBNotesDocText(1000, 2));
        b.window->setOnBoard(true, true);
        spin(300);
        KPBoardView* board = b.window->board();
        std::vector<double> times, running;
        for (int i = 0; i < 200; ++i) {
            const auto& listed = board->notes();
            const std::string id =
                *listed[size_t(i) % std::min<size_t>(listed.size(), 12)]->ktString("id");
            const QRectF card = board->cardRectOf(id);
            const double cpuStart = threadMs();
            const auto start = Clock::now();
            QTest::mouseClick(board, Qt::LeftButton, {}, card.center().toPoint());
            b.window->pad()->repaint();
            times.push_back(ms(Clock::now() - start));
            running.push_back(threadMs() - cpuStart);
            if (b.window->onBoard() || *b.window->selectedId() != id) {
                std::fprintf(stderr, "bench_window: the card did not open\n");
                return 1;
            }
            b.window->setOnBoard(true, false);
            b.window->boardScroll()->viewport()->repaint();
        }
        const Figures f = figures(times), r = figures(running);
        std::printf(
            "opening a card (click to the pad shown, no zoom), 1,000 notes, 200 clicks (ms)\n"
            "  median %6.2f  p99 %6.2f   running %6.2f / %6.2f\n",
            f.median, f.p99, r.median, r.p99);
    }
    return 0;
}
