#include "KPWindowText.h"

#include <algorithm>
#include <cstdlib>

#include <QDateTime>
#include <QLocale>
#include <QTextDocument>

#include "KPNote.h"
#include "KPStore.h"
#include "KTCutText.h"
#include "KTIsolated.h"

namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A name quoted in an alert: about a line of it. A note of one long paragraph
// made an alert taller than the screen, its buttons out of reach.
constexpr qsizetype kAlertName = 60;

}  // namespace

QString KPDateLine(int64_t created, std::string_view text) {
    if (created <= 0 || text.empty()) return {};
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(created);
    if (!when.isValid()) return {};
    // The day of the month unpadded gives the one space the line keeps.
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(when.date(), QStringLiteral("dddd, MMMM d, yyyy"));
}

QString KPDateLine(const KTObject& note) {
    if (!note) return {};
    const std::string* text = note->ktString("text");
    return KPDateLine(note->ktLong("created"), text ? std::string_view(*text) : "");
}

QString KPWindowTitle(const KTObject& note) {
    if (!note) return QStringLiteral("Kestrel Notes");
    return QStringLiteral("Kestrel Notes \u2014 ") + KTCutName(qs(KPNoteTitle(note)), 80);
}

QString KPShortBoardName(const QString& name) {
    return KTCutText(name, 18);
}

bool KPIsSearching(const QString& search) {
    for (QChar c : search)
        if (c != u' ' && c != u'\t') return true;
    return false;
}

KPStatusInput KPStatusInputOf(const KPStore& store, const std::vector<KTObject>& pages,
                              bool searching, std::string_view boardUp) {
    KPStatusInput in;
    in.status = store.status();
    for (const KTObject& note : pages)
        if (!store.isDraft(note)) ++in.notes;
    in.searching = searching;
    in.live = store.isLive();
    in.firstBoard = boardUp.empty();
    in.boardName = store.nameOfBoard(boardUp);
    return in;
}

QString KPStatusLine(const KPStatusInput& in) {
    if (in.status) return qs(*in.status);
    QString words;
    if (in.notes == 0)
        words = in.searching ? QStringLiteral("No notes found") : QStringLiteral("No notes");
    else
        words = QString::number(in.notes) +
                (in.notes == 1 ? QStringLiteral(" note") : QStringLiteral(" notes")) +
                (in.searching ? QStringLiteral(" found") : QString());
    const QString prefix = in.searching || in.firstBoard
                               ? QString()
                               : KTIsolated(qs(in.boardName)) + QStringLiteral(": ");
    return prefix + words + QStringLiteral(" \u00b7 ") +
           (in.live ? QStringLiteral("Live") : QStringLiteral("Connected"));
}

QString KPNoteText(const QTextDocument& document) {
    QString text = document.toRawText();
    qsizetype out = 0;
    for (QChar c : std::as_const(text)) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
        else if (c == QChar(0xfdd0) || c == QChar(0xfdd1))
            continue;  // frame marks
        text[out++] = c;
    }
    text.truncate(out);
    return text;
}

namespace {

// The one span where two texts differ: `removed` units at `from` in the old
// text stand as `added` units in the new. The common start and end are as
// long as they can be without splitting a surrogate pair.
struct TextChange {
    qsizetype from = 0, removed = 0, added = 0;
};

TextChange changeBetween(QStringView before, QStringView after) {
    const qsizetype most = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < most && before[head] == after[head]) ++head;
    if (head > 0 && head < most && before[head - 1].isHighSurrogate()) --head;
    qsizetype tail = 0;
    while (tail < most - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    if (tail > 0 && before[before.size() - tail].isLowSurrogate()) --tail;
    return TextChange{head, before.size() - head - tail, after.size() - head - tail};
}

// Where `words` stand in `text` nearest to `near`, or -1.
qsizetype nearest(QStringView text, QStringView words, qsizetype near) {
    qsizetype best = -1;
    for (qsizetype at = text.indexOf(words); at >= 0; at = text.indexOf(words, at + 1)) {
        if (best < 0 || std::abs(at - near) < std::abs(best - near)) best = at;
        if (at > near) break;  // later ones are farther still
    }
    return best;
}

}  // namespace

namespace {

// One place carried over the change c between before and after.
int placeAfter(int place, const TextChange& c, QStringView before, QStringView after) {
    if (place <= c.from) return place;
    if (place >= c.from + c.removed) return int(place + c.added - c.removed);
    // Among the changes: the words on both sides of the place, else those
    // after it, else those before it, found in the new text.
    const qsizetype guess = c.from + std::min(place - c.from, c.added);
    constexpr qsizetype reach = 24;
    const qsizetype start = std::max<qsizetype>(0, place - reach);
    const QStringView left = before.mid(start, place - start);
    const QStringView right = before.mid(place, reach);
    if (!left.isEmpty() && !right.isEmpty())
        if (const qsizetype at =
                nearest(after, before.mid(start, left.size() + right.size()), guess - left.size());
            at >= 0)
            return int(at + left.size());
    if (!right.isEmpty())
        if (const qsizetype at = nearest(after, right, guess); at >= 0) return int(at);
    if (!left.isEmpty())
        if (const qsizetype at = nearest(after, left, guess - left.size()); at >= 0)
            return int(at + left.size());
    return int(guess);
}

}  // namespace

void KPPlacesAfterChange(std::span<int> places, QStringView before, QStringView after) {
    const TextChange c = changeBetween(before, after);
    for (int& place : places) place = placeAfter(place, c, before, after);
}

QString KPDeleteNoteMessage(const KTObject& note) {
    return QStringLiteral("\u201c%1\u201d goes from the ark desk too.")
        .arg(KTIsolated(KTCutName(qs(KPNoteTitle(note)), kAlertName)));
}

QString KPDeleteBoardTitle(const QString& name) {
    return QStringLiteral("Delete the board \u201c%1\u201d?")
        .arg(KTIsolated(KTCutName(name, kAlertName)));
}

QString KPDeleteBoardMessage(size_t notes) {
    const QString first = QString::fromUtf8(KPFirstBoard);
    if (notes == 0) return QStringLiteral("It goes from the ark desk too.");
    if (notes == 1)
        return QStringLiteral("It goes from the ark desk too, and its note goes back to %1.")
            .arg(first);
    return QStringLiteral("It goes from the ark desk too, and its %1 notes go back to %2.")
        .arg(notes)
        .arg(first);
}
