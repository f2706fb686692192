// Scrolling a board of 1000 notes offscreen, one wheel line (24 points) a
// step, redrawing the window at once after each step as the board's own
// benchmark does: once with the card picture cache and once drawing every card
// directly ("KPBoardPlain"). The time is per step; the board starts over at the
// top when it reaches the bottom, so the bounded cache keeps being refilled.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>

#include "KBNotesDoc.h"
#include "KPBoardScroll.h"
#include "KPBoardView.h"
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

BENCHMARK(scroll_pictures)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(scroll_plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
