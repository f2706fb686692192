// emojigen: makes the emoji picture set from the Unicode emoji test list and a
// colour emoji font: every fully-qualified sequence the font draws as one
// glyph becomes a square PNG picture; the pictures are stored back to back in
// emoji.pack and listed in emoji.idx as "1f469-200d-1f4bb OFFSET LENGTH".
//
//   emojigen EMOJI-TEST.TXT FONT.TTF OUTDIR [SIZE]
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTextLayout>
#include <cstdio>

namespace {

struct Entry {
    QString name;  // "1f469-200d-1f4bb"
    QString text;  // the sequence itself
};

// The fully-qualified sequences of the test list, in its order.
std::vector<Entry> readList(const QString& path, QString* error) {
    std::vector<Entry> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return out;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const qsizetype hash = line.indexOf('#');
        const QString data = (hash >= 0 ? line.left(hash) : line).trimmed();
        const qsizetype semi = data.indexOf(';');
        if (semi < 0 || data.mid(semi + 1).trimmed() != QLatin1String("fully-qualified")) continue;
        QStringList parts;
        QString text;
        bool ok = true;
        for (const QString& cp : data.left(semi).split(' ', Qt::SkipEmptyParts)) {
            const uint v = cp.toUInt(&ok, 16);
            if (!ok) break;
            parts << QString::number(v, 16);
            const char32_t c = v;
            text += QString::fromUcs4(&c, 1);
        }
        if (ok && !parts.isEmpty()) out.push_back(Entry{parts.join('-'), text});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: emojigen EMOJI-TEST.TXT FONT.TTF OUTDIR [SIZE]\n");
        return 2;
    }
    const QString listPath = QString::fromLocal8Bit(argv[1]);
    const QString fontPath = QString::fromLocal8Bit(argv[2]);
    const QString outDir = QString::fromLocal8Bit(argv[3]);
    const int size = argc == 5 ? std::atoi(argv[4]) : 64;
    if (size < 8 || size > 512) {
        std::fprintf(stderr, "emojigen: size must be 8 to 512\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();

    QString error;
    const std::vector<Entry> entries = readList(listPath, &error);
    if (entries.empty()) {
        std::fprintf(stderr, "emojigen: no sequences in %s%s%s\n", argv[1],
                     error.isEmpty() ? "" : ": ", qPrintable(error));
        return 1;
    }
    const int id = QFontDatabase::addApplicationFont(fontPath);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::fprintf(stderr, "emojigen: cannot load the font %s\n", argv[2]);
        return 1;
    }
    // Colour emoji fonts hold bitmaps of one size (109 pixels for Noto); the
    // glyph is drawn at that size on a square canvas and scaled down once.
    QFont font(families.first());
    font.setPixelSize(109);
    font.setStyleStrategy(QFont::NoFontMerging);
    const int canvas = 136;

    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "emojigen: cannot make %s\n", argv[3]);
        return 1;
    }
    QByteArray pack, index;
    size_t skipped = 0;
    for (const Entry& e : entries) {
        QTextLayout layout(e.text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(10000);
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // One glyph or nothing: a sequence the font lacks would come out as
        // several pictures side by side.
        if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1 ||
            runs[0].glyphIndexes()[0] == 0) {
            ++skipped;
            continue;
        }
        QImage image(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            const qreal x = (canvas - line.naturalTextWidth()) / 2;
            const qreal y = (canvas - (line.ascent() + line.descent())) / 2;
            layout.draw(&p, QPointF(x, y));
        }
        const QImage small =
            image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!small.save(&buffer, "png")) {
            ++skipped;
            continue;
        }
        index += e.name.toLatin1() + ' ' + QByteArray::number(pack.size()) + ' ' +
                 QByteArray::number(png.size()) + '\n';
        pack += png;
    }

    for (const auto& [name, bytes] :
         {std::pair{"emoji.pack", &pack}, std::pair{"emoji.idx", &index}}) {
        QSaveFile file(outDir + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() ||
            !file.commit()) {
            std::fprintf(stderr, "emojigen: cannot write %s/%s\n", argv[3], name);
            return 1;
        }
    }
    std::printf("emojigen: %zu pictures (%zu skipped), %lld KB, %lld ms\n",
                entries.size() - skipped, skipped, (long long)(pack.size() / 1024),
                (long long)timer.elapsed());
    return 0;
}
