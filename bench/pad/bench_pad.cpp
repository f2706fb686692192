// Opening a 100 KB note with 300 emoji, lists and some misspellings in the
// pad (text set, emoji marked, spelling checked on screen, first paint), and
// typing in the middle of it (one key press until the editor has repainted),
// each against the same work on a bare QTextEdit holding the same text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTextEdit>
#include <algorithm>
#include <memory>
#include <vector>

#include "KPPadView.h"
#include "KTEmojiEdit.h"
#include "KTSpellCheck.h"

namespace {

constexpr int Width = 560, Height = 500, Presses = 500;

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

struct Bare {
    QTextEdit edit;
    Bare() {
        edit.resize(Width, Height);
        edit.setAcceptRichText(false);
        edit.setFont(editorFont());
        edit.show();
        QApplication::processEvents();
    }
    QTextEdit* editor() { return &edit; }
    void open(const std::string& utf8) {
        edit.setPlainText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        edit.repaint();
    }
};

template <typename Editor>
void open(benchmark::State& state) {
    const std::string utf8 = noteText().toStdString();
    Editor e;
    for (auto _ : state) {
        e.open(utf8);
        state.PauseTiming();
        e.open(std::string());
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // Every run names the same counters, as the CSV report asks.
    state.counters["KB"] = double(utf8.size()) / 1000;
    state.counters["median_us"] = 0;
    state.counters["p99_us"] = 0;
}

// One key press in the middle of the text until the editor has repainted;
// the median and the 99th percentile of 500 presses, in microseconds.
template <typename Editor>
void type(benchmark::State& state) {
    const std::string utf8 = noteText().toStdString();
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        Editor e;
        e.open(utf8);
        if (KTSpellCheck* check = KTSpellCheck::of(e.editor())) check->finish();
        QTextCursor cursor = e.editor()->textCursor();
        cursor.setPosition(int(noteText().size() / 2));
        e.editor()->setTextCursor(cursor);
        e.editor()->ensureCursorVisible();
        e.editor()->setFocus();
        QApplication::processEvents();
        times.clear();
        static const char keys[] = "the quick brown fox ";
        QElapsedTimer clock;
        for (int i = 0; i < Presses; ++i) {
            const QString key(QChar(keys[i % (sizeof keys - 1)]));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key);
            clock.start();
            QApplication::sendEvent(e.editor(), &press);
            QApplication::sendEvent(e.editor(), &release);
            QApplication::processEvents();
            times.push_back(double(clock.nsecsElapsed()) / 1000);
        }
        state.ResumeTiming();
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["KB"] = double(utf8.size()) / 1000;
}

}  // namespace

BENCHMARK(open<Pad>)->Name("open_pad")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(open<Bare>)->Name("open_bare")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(type<Pad>)->Name("type_pad")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(type<Bare>)->Name("type_bare")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
