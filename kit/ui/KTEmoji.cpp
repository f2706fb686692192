#include "KTEmoji.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>

#include "KTFiles.h"
#include "KTLog.h"

const char* const KTEmojiAttribute = "KTEmoji";

namespace {

// The pack, open for reading, and its size; none (and why) when it is not a
// readable file.
std::optional<KTFd> openPack(const std::string& path, uint64_t* size, std::string* error) {
    KTFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot read " + path + ": not a regular file";
        return std::nullopt;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        parts.push_back(
            s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

// A decimal count: leading white space skipped, reading stops at the first
// other character. A minus sign makes it unusable, since it would point before
// the pack.
std::optional<uint64_t> decimal(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    if (i < s.size() && s[i] == '-') return std::nullopt;
    if (i < s.size() && s[i] == '+') ++i;
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + uint64_t(s[i] - '0');
    }
    return v;
}

// A hexadecimal code point; reading stops at the first non-digit, and a value
// beyond 32 bits saturates.
uint32_t hexNumber(std::string_view s) {
    uint64_t v = 0;
    for (const char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = std::min<uint64_t>(v * 16 + uint64_t(d), 0xFFFFFFFFu);
    }
    return uint32_t(v);
}

// The sequence of a "1f469-200d-1f4bb" field, at most 64 UTF-16 units.
QString sequenceOf(std::string_view field) {
    char16_t units[64];
    int n = 0;
    for (std::string_view part : split(field, '-')) {
        if (64 - n < 2) break;
        const uint32_t v = hexNumber(part);
        if (v > 0xFFFF) {
            units[n++] = char16_t(0xD800 + ((v - 0x10000) >> 10));
            units[n++] = char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            units[n++] = char16_t(v);
        }
    }
    return QString(reinterpret_cast<const QChar*>(units), n);
}

bool isMarkAt(const QString& s, int i, int* len) {
    char32_t c = s[i].unicode();
    *len = 1;
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(s[i], s[i + 1]);
        *len = 2;
    }
    return QChar::isMark(c);
}

// The beginning of the composed character sequence (a base character with its
// combining marks, or a surrogate pair) that holds the unit at i.
int composedStart(const QString& s, int i) {
    while (i > 0) {
        if (s[i].isLowSurrogate() && s[i - 1].isHighSurrogate()) {
            --i;
            continue;
        }
        int len;
        if (!isMarkAt(s, i, &len)) break;
        --i;
    }
    return i;
}

// The end of the composed character sequence that holds the unit at i.
int composedEnd(const QString& s, int i) {
    i = composedStart(s, i);
    i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
    int len;
    while (i < s.size() && isMarkAt(s, i, &len)) i += len;
    return i;
}

// The marked run that holds the unit at position as [first, last + 1), or
// [position, position + 1) when that unit carries no mark.
std::pair<int, int> markAround(const QTextDocument* doc, int position) {
    const QTextBlock block = doc->findBlock(position);
    for (QTextBlock::iterator f = block.begin(); !f.atEnd(); ++f) {
        const QTextFragment frag = f.fragment();
        if (!frag.isValid() || !frag.contains(position)) continue;
        if (frag.charFormat().hasProperty(KTEmojiProperty))
            return {frag.position(), frag.position() + frag.length()};
        break;
    }
    return {position, position + 1};
}

// The picture size for text in a format: 1.25 times its font, 15 without one.
float pictureSize(const QTextCharFormat& format, const QFont* fallback) {
    const bool hasFont = format.hasProperty(QTextFormat::FontPixelSize) ||
                         format.hasProperty(QTextFormat::FontPointSize);
    if (hasFont) return std::floor(float(KTFontPoints(format.font())) * 1.25f);
    if (fallback) return std::floor(float(KTFontPoints(*fallback)) * 1.25f);
    return 15.0f;
}

// The font that marked glyphs are laid out in: the colour emoji font where
// there is one, so that a run's room does not depend on the face around it.
// Taken alone (no fallback), it shapes every sequence as one glyph: with
// fallback, Qt gives a variation selector to another font, and a keycap
// falls apart into two glyphs.
const QStringList& emojiFamilies() {
    static const QStringList families = QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji"))
                                            ? QStringList{QStringLiteral("Noto Color Emoji")}
                                            : QStringList{};
    return families;
}

// A mark's own format properties, taken off again with the mark.
constexpr int kMarkProperties[] = {KTEmojiProperty, QTextFormat::FontFamilies,
                                   QTextFormat::FontStyleStrategy, QTextFormat::FontLetterSpacing,
                                   QTextFormat::FontLetterSpacingType};

// The shared index being read, or read; kept for the process.
std::mutex sharedMutex;
std::shared_future<KTEmoji*> sharedMaking;

std::shared_future<KTEmoji*> making(std::launch policy) {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedMaking.valid())
        // The folders are found here: the environment is not read while Qt
        // may be changing it on the main thread.
        sharedMaking = std::async(policy, [folders = KTEmoji::candidateFolders()] {
                           return new KTEmoji(folders);
                       }).share();
    return sharedMaking;
}

}  // namespace

KTEmoji& KTEmoji::shared() {
    // The future hands the index over from the thread that read it.
    static KTEmoji* const emoji = making(std::launch::deferred).get();
    return *emoji;
}

void KTEmoji::prepareShared() {
    making(std::launch::async);
}

std::vector<std::string> KTEmoji::candidateFolders() {
    std::vector<std::string> folders;
    if (const std::optional<std::string> data = KTFiles::appSupportDir()) {
        folders.push_back(*data + "/Kestrel Apps/Emoji");
        folders.push_back(*data + "/Kestrel Hub/Emoji");
    }
    if (const std::optional<std::string> res = KTFiles::resourceDir())
        folders.push_back(*res + "/Emoji");
    return folders;
}

KTEmoji::KTEmoji(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (KTFiles::exists(folder + "/emoji.idx")) {
            load(folder);
            return;
        }
    }
    // The last folder is the program's own: the one that should have the set.
    if (!folders.empty())
        KTLogf("Emoji: cannot find %s/emoji.idx; emoji stay text", folders.back().c_str());
}

void KTEmoji::load(const std::string& folder) {
    std::string error;
    uint64_t packSize = 0;
    std::optional<KTFd> pack = openPack(folder + "/emoji.pack", &packSize, &error);
    const std::optional<std::string> text =
        pack ? KTFiles::readAll(folder + "/emoji.idx", &error) : std::nullopt;
    if (!text) {
        KTLogf("Emoji: %s; emoji stay text", error.c_str());
        return;
    }
    for (std::string_view line : split(*text, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        if (fields.size() != 3) continue;
        const std::optional<uint64_t> offset = decimal(fields[1]);
        const std::optional<uint64_t> length = decimal(fields[2]);
        if (!offset || !length || *offset > packSize || *length > packSize - *offset) continue;
        const QString sequence = sequenceOf(fields[0]);
        index_.insert(sequence, Range{*offset, *length});  // a later line wins
        maxLength_ = std::max(maxLength_, uint32_t(sequence.size()));
        if (!sequence.isEmpty()) {
            const char16_t first = sequence[0].unicode();
            starts_[first >> 3] |= uint8_t(1u << (first & 7));
        }
        for (const QChar c : sequence) held_[c.unicode() >> 3] |= uint8_t(1u << (c.unicode() & 7));
    }
    pack_ = std::move(pack);
    folder_ = folder;
    KTLogf("Emoji: %u sequences from %s", unsigned(index_.size()), folder.c_str());
}

std::optional<KTEmoji::Range> KTEmoji::rangeOf(const QString& sequence) const {
    const auto it = index_.constFind(sequence);
    if (it == index_.constEnd()) return std::nullopt;
    return *it;
}

void KTEmoji::match(const QChar* text, int a, int e, int base,
                    std::vector<KTEmojiMatch>& out) const {
    while (a < e) {
        const int n = std::min(e - a, int(maxLength_));
        if (!startsWith(text[a].unicode()) || n == 0) {
            ++a;
            continue;
        }
        int m = n;
        for (; m >= 1; --m) {
            const QString key = QString::fromRawData(text + a, m);
            if (index_.contains(key)) break;
        }
        if (m >= 1) {
            out.push_back(KTEmojiMatch{base + a, m, QString(text + a, m)});
            a += m;
        } else {
            ++a;
        }
    }
}

std::vector<KTEmojiMatch> KTEmoji::findIn(QStringView text, int location, int length) const {
    std::vector<KTEmojiMatch> out;
    if (!isLoaded()) return out;
    location = std::clamp(location, 0, int(text.size()));
    length = std::clamp(length, 0, int(text.size()) - location);
    match(text.data(), location, location + length, 0, out);
    return out;
}

QImage KTEmoji::imageForSequence(const QString& sequence, float size) {
    const QString key = sequence + "/" + QString::number(double(size), 'f', 0);
    // The board draws cards on a thread of its own too; the lock is held while
    // a picture decodes, so each is made once.
    const std::lock_guard<std::mutex> lock(imagesMutex_);
    const auto cached = images_.constFind(key);
    if (cached != images_.constEnd()) return *cached;
    const auto it = index_.constFind(sequence);
    if (it == index_.constEnd() || !pack_ || size <= 0) return QImage();
    QByteArray bytes(qsizetype(it->length), Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::pread(pack_->get(), bytes.data(), size_t(it->length), off_t(it->offset));
    } while (got < 0 && errno == EINTR);
    if (got != ssize_t(it->length)) return QImage();
    const QImage decoded = QImage::fromData(bytes);
    if (decoded.isNull()) return QImage();
    // Kept at twice the size, so the picture stays sharp on HiDPI screens and
    // draws at size x size points everywhere.
    const int pixels = std::max(1, int(std::ceil(size * 2.0f)));
    QImage image = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(qreal(pixels) / qreal(size));
    images_.insert(key, image);
    return image;
}

KTAttrString KTEmoji::string(const QString& text, const KTTextAttributes& attributes) {
    return emojify(KTAttrString(text.isNull() ? QString() : text, attributes));
}

KTAttrString KTEmoji::emojify(const KTAttrString& text) {
    if (!isLoaded()) return text;
    const std::vector<KTEmojiMatch> matches = findIn(text.text(), 0, int(text.text().size()));
    if (matches.empty()) return text;
    KTAttrString out = text;
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {  // later ones first
        QTextCharFormat format = text.formatAt(m->location);
        const float size = pictureSize(format, nullptr);
        const QImage picture = imageForSequence(m->sequence, size);
        if (picture.isNull()) continue;
        format.setObjectType(KTPictureObjectType);
        format.setProperty(KTPictureProperty, picture);
        format.setProperty(KTPictureSizeProperty, qreal(size));
        format.setProperty(KTPictureBaselineProperty, -std::floor(qreal(size) * 0.2));
        format.clearBackground();
        out.replace(m->location, m->length, QString(QChar::ObjectReplacementCharacter), format);
    }
    return out;
}

QTextCharFormat KTEmoji::markFormat(const QString& sequence, const QFont& font) {
    QTextCharFormat format;
    format.setProperty(KTEmojiProperty, sequence);
    const QStringList& families = emojiFamilies();
    // Cheap to make for every match of a long note: the size, and the face
    // only when the glyphs are not laid out in the colour emoji font.
    QString key = sequence + QChar(0x1f) + QString::number(KTFontPoints(font));
    if (families.isEmpty()) key += QChar(0x1f) + font.family();
    auto room = room_.constFind(key);
    if (room == room_.constEnd()) {
        QFont laid = font;
        if (!families.isEmpty()) {
            laid.setFamilies(families);
            laid.setStyleStrategy(QFont::NoFontMerging);
        }
        QTextLayout layout(sequence, laid);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        const qreal natural = line.naturalTextWidth();
        const qreal want = pictureSize(QTextCharFormat(), &font);
        // Glyphs wider than the picture (a keycap that a text font draws as
        // two) keep their own room: narrowed, their ink would reach past the run.
        room = room_.insert(key, natural > 0 && natural < want ? 100.0 * want / natural : 0.0);
    }
    if (*room > 0) {
        if (!families.isEmpty()) {
            format.setFontFamilies(families);
            format.setFontStyleStrategy(QFont::NoFontMerging);
        }
        format.setFontLetterSpacingType(QFont::PercentageSpacing);
        format.setFontLetterSpacing(*room);
    }
    return format;
}

bool KTEmoji::markEmojiIn(QTextDocument* doc, int location, int length, bool joinPrevious) {
    if (!isLoaded() || !doc) return false;
    const int m = int(maxLength_);
    // No sequence spans a line break, so only the paragraphs around the range
    // are read: a key press in a long note costs the same as in a short one.
    // `text` holds them, its unit 0 at the document's position `base`.
    const int last = std::max(0, doc->characterCount() - 1);
    const QTextBlock firstBlock = doc->findBlock(std::clamp(location - m, 0, last));
    QTextBlock lastBlock = doc->findBlock(std::clamp(location + length + m, 0, last));
    if (!lastBlock.isValid()) lastBlock = doc->lastBlock();
    const int base = firstBlock.isValid() ? firstBlock.position() : 0;
    QString text;
    for (QTextBlock b = firstBlock; b.isValid(); b = b.next()) {
        if (b != firstBlock) text += QLatin1Char('\n');
        text += b.text();
        if (b == lastBlock) break;
    }
    const int total = int(text.size());
    location -= base;
    int start = location <= m ? 0 : location - m;
    int end = std::min(location + length + m, total);
    start = std::clamp(start, 0, total);
    if (total > 0) {
        start = composedStart(text, std::min(start, total - 1));
        if (end > 0 && end <= total) end = composedEnd(text, end - 1);
    }
    if (end < start) end = start;
    // A mark reaching over either end of the range is taken whole: its emoji
    // is matched again from its first unit, not cut into a shorter one and
    // loose pieces (the range may begin at a joiner or a skin tone).
    start = std::clamp(markAround(doc, base + start).first - base, 0, start);
    if (end > start) end = std::clamp(markAround(doc, base + end - 1).second - base, end, total);
    // Read in place: a long note is not copied again for the search.
    std::vector<KTEmojiMatch> matches;
    match(text.constData(), start, end, base, matches);
    return mark(doc, start + base, end + base, matches, joinPrevious);
}

bool KTEmoji::markEmojiIn(QTextDocument* doc, QStringView plain) {
    if (!doc) return false;
    const int total = int(plain.size());
    if (doc->characterCount() != total + 1) return markEmojiIn(doc, 0, doc->characterCount());
    if (!isLoaded()) return false;
    std::vector<KTEmojiMatch> matches;
    match(plain.data(), 0, total, 0, matches);
    return mark(doc, 0, total, matches, false);
}

bool KTEmoji::mark(QTextDocument* doc, int start, int end, const std::vector<KTEmojiMatch>& matches,
                   bool joinPrevious) {
    // Old marks within [start, end), found before anything changes.
    struct Mark {
        int from, to;
        QTextCharFormat format;
    };
    std::vector<Mark> old;
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        for (QTextBlock::iterator f = b.begin(); !f.atEnd(); ++f) {
            const QTextFragment frag = f.fragment();
            if (!frag.isValid() || !frag.charFormat().hasProperty(KTEmojiProperty)) continue;
            const int from = std::max(start, frag.position());
            const int to = std::min(end, frag.position() + frag.length());
            if (from < to) old.push_back(Mark{from, to, frag.charFormat()});
        }
    }
    if (old.empty() && matches.empty()) return false;
    // Marks that stay as they were are not set again: a change of formats
    // between two typed letters would make each letter a step of its own to
    // undo. Equal emoji side by side share one mark, as their fragments merge.
    struct Run {
        int from, to;
        QString sequence;
        bool operator==(const Run&) const = default;
    };
    const auto add = [](std::vector<Run>& runs, int from, int to, const QString& sequence) {
        if (!runs.empty() && runs.back().to == from && runs.back().sequence == sequence)
            runs.back().to = to;
        else
            runs.push_back(Run{from, to, sequence});
    };
    std::vector<Run> was, now;
    for (const Mark& m : old) add(was, m.from, m.to, m.format.property(KTEmojiProperty).toString());
    for (const KTEmojiMatch& m : matches) add(now, m.location, m.location + m.length, m.sequence);
    if (was == now) return false;

    QTextCursor cursor(doc);
    if (joinPrevious)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    for (Mark& mark : old) {
        for (const int property : kMarkProperties) mark.format.clearProperty(property);
        cursor.setPosition(mark.from);
        cursor.setPosition(mark.to, QTextCursor::KeepAnchor);
        cursor.setCharFormat(mark.format);
    }
    const QFont font = doc->defaultFont();
    for (const KTEmojiMatch& match : matches) {
        const QTextCharFormat format = markFormat(match.sequence, font);
        cursor.setPosition(match.location);
        cursor.setPosition(match.location + match.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
    return true;
}
