// padshot: draws the pad offscreen into a PNG file, with a text in its editor
// and the footer's values, to look at the pad without a window.
//
//   padshot --width W --height H [--scale S] [--text FILE] [--tint NAME]
//           [--next NAME] [--date TEXT] [--page P --of N] --out FILE.png
//
// --tint and --next absent mean none (white paper, a grey corner); pages
// default to 0 (no footer). --scale is the device pixel ratio. The text file
// must be UTF-8.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "KPPadView.h"
#include "KTEmojiEdit.h"
#include "KTFiles.h"
#include "KTSpellCheck.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: padshot --width W --height H [--scale S] [--text FILE] [--tint NAME]\n"
                 "               [--next NAME] [--date TEXT] [--page P --of N] --out FILE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string textFile, date, out;
    std::optional<std::string> tint, next;
    int width = 0, height = 0, page = 0, of = 0;
    double scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--width" && more)
            width = std::atoi(argv[++i]);
        else if (a == "--height" && more)
            height = std::atoi(argv[++i]);
        else if (a == "--scale" && more)
            scale = std::atof(argv[++i]);
        else if (a == "--text" && more)
            textFile = argv[++i];
        else if (a == "--tint" && more)
            tint = argv[++i];
        else if (a == "--next" && more)
            next = argv[++i];
        else if (a == "--date" && more)
            date = argv[++i];
        else if (a == "--page" && more)
            page = std::atoi(argv[++i]);
        else if (a == "--of" && more)
            of = std::atoi(argv[++i]);
        else if (a == "--out" && more)
            out = argv[++i];
        else
            return usage();
    }
    if (width <= 0 || height <= 0 || out.empty() || scale < 1 || scale > 4) return usage();

    // The scale becomes the screen's device pixel ratio, as on a HiDPI screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);

    KPPadView pad(QRect(0, 0, width, height), nullptr);
    if (!textFile.empty()) {
        std::string error;
        const std::optional<std::string> bytes = KTFiles::readAll(textFile, &error);
        if (!bytes) {
            std::fprintf(stderr, "padshot: %s\n", error.c_str());
            return 1;
        }
        if (!pad.setText(*bytes)) {
            std::fprintf(stderr, "padshot: %s: not UTF-8 text\n", textFile.c_str());
            return 1;
        }
    }
    pad.setTint(tint ? &*tint : nullptr, next ? &*next : nullptr, QString::fromStdString(date),
                page, of);
    pad.show();
    QApplication::processEvents();
    if (KTSpellCheck* check = KTSpellCheck::of(pad.editor())) check->finish();
    const QImage image = pad.grab().toImage();
    if (image.isNull() || !image.save(QString::fromStdString(out), "png")) {
        std::fprintf(stderr, "padshot: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("padshot: %d x %d points, %d x %d pixels\n", width, height, image.width(),
                image.height());
    return 0;
}
