// iconshot: draws one of the kit's toolbar icons offscreen into a PNG file,
// to look at it without a toolbar.
//
//   iconshot KIND [--scale S] --out FILE.png
//
// KIND is "compose", "trash", "reload", "bookmark", "bell" or "star" (any
// other gives the blank icon); --scale is the device pixel ratio (1 to 8).
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KTControls.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: iconshot KIND [--scale S] --out FILE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind, out;
    double scale = 1.0;
    bool haveKind = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--scale" && more)
            scale = std::atof(argv[++i]);
        else if (a == "--out" && more)
            out = argv[++i];
        else if (!haveKind && a.rfind("--", 0) != 0) {
            kind = a;
            haveKind = true;
        } else
            return usage();
    }
    if (!haveKind || out.empty() || scale < 1 || scale > 8) return usage();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage image = KTToolbarImage(QString::fromStdString(kind), scale);
    if (!image.save(QString::fromStdString(out), "png")) {
        std::fprintf(stderr, "iconshot: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
