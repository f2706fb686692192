// Opening a 100 KB note with 300 emoji, lists and some misspellings in the
// pad (text set, emoji marked, spelling checked on screen, first paint), and
// typing in the middle of it (one key press until the editor has repainted),
// each against the same work on a bare QTextEdit holding the same text.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QStyleHints>
#include <QTextEdit>
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KPClearScroll.h"
#include "KPPadView.h"
#include "KTEmojiEdit.h"
#include "KTSpellCheck.h"

namespace {

constexpr int Width = 560, Height = 500, Presses = 500, Opens = 15;

// About 100 KB of text: paragraphs, check lists, bullets and numbered items,
// 300 emoji spread through it and a misspelled word now and then.
const QString& noteText() {
    static const QString text = [] {
        static const char* const words[] = {
            "garden",  "tomato",   "fence",      "bench",   "apple", "tree",  "herbs", "door",
            "morning", "coffee",   "letter",     "travel",  "coast", "cabin", "tyres", "river",
            "recieve", "seperate", "definately", "occured",  // misspelled
            "window",  "paper",    "pencil",     "notes",   "board", "ideas", "plans", "weekend"};
        static const char32_t emoji[] = {U'\U0001F600', U'\U0001F33B', U'\U0001F4DA',
                                         U'\U0001F697', U'\U0001F30A', U'\U0001F382',
                                         U'\U0001F6B2', U'\U0001F41D', U'\U0001F4AA'};
        QString s;
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
        int placed = 0, line = 0;
        while (s.size() < 100000) {
            const int kind = line++ % 6;
            if (kind == 1) s += "[ ] ";
            if (kind == 2) s += "- ";
            if (kind == 3) s += QString::number(line % 9 + 1) + ". ";
            const int count = kind == 0 ? 60 : 8;
            for (int w = 0; w < count; ++w) {
                s += words[next() % std::size(words)];
                s += ' ';
            }
            // 300 emoji over about 1000 lines.
            if (placed < 300 && line % 3 == 0) {
                s += QString::fromUcs4(&emoji[placed % std::size(emoji)], 1);
                ++placed;
            }
            s += '\n';
        }
        return s;
    }();
    return text;
}

QFont editorFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    return font;
}

// Lets every deferred piece of work end: the layout Qt does in steps on a
// timer, the spelling of paragraphs off screen, pending repaints.
void settle(QTextEdit* edit) {
    QTextDocument* doc = edit->document();
    doc->documentLayout()->hitTest(QPointF(0, 1e9), Qt::FuzzyHit);  // lays out the rest
    if (KTSpellCheck* check = KTSpellCheck::of(edit)) check->finish();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 50) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Pad {
    KPPadView view{QRect(0, 0, Width, Height), nullptr};
    Pad() {
        view.show();
        QApplication::processEvents();
    }
    QTextEdit* editor() { return view.editor(); }
    void open(const std::string& utf8) {
        view.setText(utf8);
        view.repaint();
    }
};

// The bare editor has the pad editor's geometry: the same window and
// viewport size (the 36-point footer band kept free), no frame, the scroller
// always shown, the same text inset, width, wrapping and font; it paints its
// own opaque background and no emoji, underlines or paper.
struct Bare {
    struct Edit : QTextEdit {
        Edit() {
            setFrameShape(QFrame::NoFrame);
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setAcceptRichText(false);
            document()->setDocumentMargin(KPClearScroll::Inset);
            setFont(editorFont());
            document()->setDefaultFont(editorFont());
            setViewportMargins(0, 0, 0, KPClearScroll::Footer);
        }
    } edit;
    Bare() {
        edit.resize(Width, Height);
        edit.show();
        QApplication::processEvents();
    }
    QTextEdit* editor() { return &edit; }
    void open(const std::string& utf8) {
        edit.setPlainText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        edit.repaint();
    }
};

// The processor time this thread has used, in microseconds: unlike the
// wall clock it leaves out the time other programs on the machine took.
double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Every benchmark names the same counters, as the CSV report asks.
void count(benchmark::State& state, const std::map<std::string, double>& values) {
    for (const char* name : {"pad_ms", "bare_ms", "pad_median_us", "pad_p99_us", "bare_median_us",
                             "bare_p99_us", "pad_cpu_median_us", "pad_cpu_p99_us",
                             "bare_cpu_median_us", "bare_cpu_p99_us", "pad_cpu_ms", "bare_cpu_ms"})
        state.counters[name] = values.count(name) ? values.at(name) : 0;
    state.counters["KB"] = double(noteText().toUtf8().size()) / 1000;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
}

// Opening, pad and bare editor taken in turns so that other work on the
// machine falls on both alike; the median of each, in milliseconds.
void open(benchmark::State& state) {
    const std::string utf8 = noteText().toStdString();
    Pad pad;
    Bare bare;
    std::vector<double> padTimes, bareTimes, padCpu, bareCpu;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (int round = 0; round < Opens; ++round) {
            double cpu = threadCpuUs();
            clock.start();
            pad.open(utf8);
            padTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
            padCpu.push_back((threadCpuUs() - cpu) / 1000);
            cpu = threadCpuUs();
            clock.start();
            bare.open(utf8);
            bareTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
            bareCpu.push_back((threadCpuUs() - cpu) / 1000);
            state.PauseTiming();
            settle(pad.editor());
            settle(bare.editor());
            pad.open(std::string());
            bare.open(std::string());
            settle(pad.editor());
            settle(bare.editor());
            state.ResumeTiming();
        }
    }
    count(state, {{"pad_ms", median(padTimes)},
                  {"bare_ms", median(bareTimes)},
                  {"pad_cpu_ms", median(padCpu)},
                  {"bare_cpu_ms", median(bareCpu)}});
}

// One key press in the middle of the text until the editor has repainted,
// 500 presses on each editor, taken in turns; the median and the 99th
// percentile of each, in microseconds. Both texts are wholly laid out and
// checked first, so no deferred work of the opening falls into a press.
void type(benchmark::State& state) {
    const std::string utf8 = noteText().toStdString();
    std::vector<double> padTimes, bareTimes, padCpu, bareCpu;
    for (auto _ : state) {
        state.PauseTiming();
        Pad pad;
        Bare bare;
        for (QTextEdit* e : {pad.editor(), bare.editor()}) {
            if (e == pad.editor())
                pad.open(utf8);
            else
                bare.open(utf8);
            settle(e);
            QTextCursor cursor = e->textCursor();
            cursor.setPosition(int(noteText().size() / 2));
            e->setTextCursor(cursor);
            e->ensureCursorVisible();
        }
        // Two windows cannot both hold the focus: each editor is told it has
        // it, so both show their cursor (which does not blink, see main).
        for (QTextEdit* e : {pad.editor(), bare.editor()}) {
            QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
            QApplication::sendEvent(e, &in);
            settle(e);
        }
        static const char keys[] = "the quick brown fox ";
        const auto press = [](QTextEdit* e, int i, std::vector<double>& wall,
                              std::vector<double>& cpu) {
            const QString key(QChar(keys[i % (sizeof keys - 1)]));
            QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key);
            QElapsedTimer clock;
            const double cpu0 = threadCpuUs();
            clock.start();
            QApplication::sendEvent(e, &down);
            QApplication::sendEvent(e, &up);
            QApplication::processEvents();
            wall.push_back(double(clock.nsecsElapsed()) / 1000);
            cpu.push_back(threadCpuUs() - cpu0);
        };
        for (int i = 0; i < Presses; ++i) {
            press(pad.editor(), i, padTimes, padCpu);
            press(bare.editor(), i, bareTimes, bareCpu);
        }
        state.ResumeTiming();
    }
    count(state, {{"pad_median_us", median(padTimes)},
                  {"pad_p99_us", p99(padTimes)},
                  {"bare_median_us", median(bareTimes)},
                  {"bare_p99_us", p99(bareTimes)},
                  {"pad_cpu_median_us", median(padCpu)},
                  {"pad_cpu_p99_us", p99(padCpu)},
                  {"bare_cpu_median_us", median(bareCpu)},
                  {"bare_cpu_p99_us", p99(bareCpu)}});
}

}  // namespace

BENCHMARK(open)->Name("open")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(type)->Name("type")->Unit(benchmark::kMillisecond)->Iterations(1);
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A blinking cursor would repaint at random moments of the presses.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
