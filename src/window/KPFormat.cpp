#include "KPFormat.h"

#include <QFontDatabase>

int KPFormat::sizeIndex(int size) {
    for (size_t i = 0; i < SIZES.size(); ++i)
        if (SIZES[i].size == size) return int(i);
    return 2;
}

int KPFormat::lead(int size) {
    return SIZES[size_t(sizeIndex(size))].lead;
}

int KPFormat::faceIndex(std::string_view face) {
    if (face == "serif") return 1;
    if (face == "mono") return 2;
    return 0;
}

QFont KPFormat::font(std::string_view face, int size, const Installed& installed) {
    const auto has = [&](const QString& family) {
        return installed ? installed(family) : QFontDatabase::hasFamily(family);
    };
    QFont font;
    if (face == "mono") {
        font =
            has("Monaco") ? QFont("Monaco") : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else if (face == "serif") {
        if (has("Georgia")) {
            font = QFont("Georgia");
        } else if (has("Times")) {
            font = QFont("Times");
        } else {
            QFont serif;
            serif.setStyleHint(QFont::Serif);
            font = QFont(serif.defaultFamily());
            font.setStyleHint(QFont::Serif);
        }
    } else {
        font =
            has("Geneva") ? QFont("Geneva") : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    font.setPixelSize(size);
    return font;
}
