// Scrolling a board of 1000 notes offscreen, one wheel line (24 points) a
// step, redrawing the window at once after each step as the board's own
// benchmark does: once with the card picture cache and once drawing every card
// directly ("KPBoardPlain"). The time is per step; the board starts over at the
// top when it reaches the bottom, so the bounded cache keeps being refilled.
// Then a burst of 20 wheel events over the same board, gathered into one
// scroll and one repaint, and the zoom between board and pad on a 560 x 500
// window at the screen's pixel ratio (run with QT_SCALE_FACTOR=2 for 2x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest/QSpontaneKeyEvent>
#include <memory>

#include "KBNotesDoc.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
#include "KPZoom.h"
#include "KTMemoryDefaults.h"

namespace {

std::vector<KTObject> thousandNotes() {
    std::vector<KTObject> notes;
    const KTObject doc = KBNotesDoc(1200, 7);
    for (const KTValue& v : *doc->ktArray("notes")) {
        const KTObject n = v.object();
        if (n && n->ktLong("deleted") == 0 && notes.size() < 1000) notes.push_back(n);
    }
    return notes;
}

void scroll(benchmark::State& state, bool plain) {
    KTMemoryDefaults defaults;
    defaults.set("KPBoardPlain", plain);
    KPBoardView::Setup setup;
    setup.defaults = &defaults;
    auto sv = std::make_unique<KPBoardScroll>(QRect(0, 0, 720, 500));
    auto* board = new KPBoardView(QRect(0, 0, 700, 500), nullptr, setup);
    sv->setWidget(board);
    sv->resize(QSize(700, 500) + (sv->size() - sv->maximumViewportSize()));  // 700 x 500 visible
    sv->show();
    QApplication::processEvents();
    board->setNotes(thousandNotes());
    KPBoardClip* clip = sv->clip();
    const double most = board->height() - clip->bounds().height();
    const int step = sv->lineScroll();
    double y = 0;
    for (auto _ : state) {
        clip->scrollToPoint(QPointF(0, y));
        board->update();  // the whole board is drawn, as the board's own benchmark does
        sv->window()->repaint();
        y += step;
        if (y > most) y = 0;
    }
    state.counters["notes"] = double(board->notes().size());
    state.counters["pictures"] = double(board->pictures().size());
}

void scroll_pictures(benchmark::State& state) {
    scroll(state, false);
}
void scroll_plain(benchmark::State& state) {
    scroll(state, true);
}

}  // namespace

// Counts the paint events of a widget.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

// 20 events of a high-resolution wheel, 1.2 points each, one line in all:
// delivered as the window system does, then the loop turns that apply them
// and repaint.
void wheel_burst(benchmark::State& state) {
    auto sv = std::make_unique<KPBoardScroll>(QRect(0, 0, 720, 500));
    auto* board = new KPBoardView(QRect(0, 0, 700, 500), nullptr);
    sv->setWidget(board);
    sv->resize(QSize(700, 500) + (sv->size() - sv->maximumViewportSize()));
    sv->show();
    QApplication::processEvents();
    board->setNotes(thousandNotes());
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    PaintCounter counter(board);
    const int most = sv->verticalScrollBar()->maximum();
    const QPointF at(300, 200);
    int64_t bursts = 0;
    for (auto _ : state) {
        if (sv->verticalScrollBar()->value() + 24 > most) sv->clip()->scrollToPoint(QPointF(0, 0));
        for (int i = 0; i < 20; ++i) {
            QWheelEvent e(at, board->mapToGlobal(at), QPoint(), QPoint(0, -6), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QSpontaneKeyEvent::setSpontaneous(&e);
            QApplication::instance()->notify(board, &e);
        }
        QApplication::processEvents();  // the gathered scroll
        QApplication::processEvents();  // its repaint
        ++bursts;
    }
    state.counters["paints_per_burst"] = double(counter.paints) / double(bursts);
}

// A stand-in for the pad: a text view of a note on a plain page.
std::unique_ptr<QWidget> zoomWindow(QWidget*& pad, QWidget*& board) {
    auto window = std::make_unique<QWidget>();
    window->resize(560, 500);
    auto* sv = new KPBoardScroll(QRect(0, 0, 560, 500), window.get());
    auto* view = new KPBoardView(QRect(0, 0, 545, 500), nullptr);
    sv->setWidget(view);
    view->setNotes(thousandNotes());
    auto* text = new QTextEdit(window.get());
    text->setGeometry(0, 0, 560, 500);
    text->setPlainText(QString("Shopping\n\nmilk\neggs\nbread\n").repeated(20));
    text->hide();
    window->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    pad = text;
    board = sv;
    return window;
}

void zoom(benchmark::State& state) {
    QWidget *pad = nullptr, *board = nullptr;
    const std::unique_ptr<QWidget> window = zoomWindow(pad, board);
    double pictures = 0, frames = 0, frameTime = 0, worst = 0, drawn = 0, planned = 0;
    int64_t runs = 0;
    bool toPad = true;
    for (auto _ : state) {
        const KPZoomRun run = KPZoom::runToPad(toPad, pad, board, QRectF(40, 60, 120, 100));
        (toPad ? board : pad)->hide();
        toPad = !toPad;
        pictures += run.pictureSeconds;
        for (const double s : run.frameSeconds) {
            frameTime += s;
            worst = std::max(worst, s);
        }
        frames += double(run.frameSeconds.size());
        drawn += double(run.ts.size());
        planned += double(run.planned);
        ++runs;
    }
    state.counters["dpr"] = window->devicePixelRatioF();
    state.counters["pictures_ms"] = pictures * 1e3 / double(runs);
    state.counters["frame_ms"] = frames > 0 ? frameTime * 1e3 / frames : 0;
    state.counters["frame_ms_max"] = worst * 1e3;
    state.counters["drawn"] = drawn / double(runs);
    state.counters["planned"] = planned / double(runs);
}

BENCHMARK(scroll_pictures)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(scroll_plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(wheel_burst)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(zoom)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
