#include "KPWindowText.h"

#include <QDateTime>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include "KPNote.h"
#include "KPStore.h"

namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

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
    return QStringLiteral("Kestrel Notes \u2014 ") + qs(KPNoteTitle(note));
}

QString KPShortBoardName(const QString& name) {
    if (name.size() <= 18) return name;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    graphemes.setPosition(17);
    const qsizetype cut =
        graphemes.isAtBoundary() ? 17 : std::max<qsizetype>(0, graphemes.toPreviousBoundary());
    return name.left(cut) + QChar(0x2026);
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
    const QString prefix =
        in.searching || in.firstBoard ? QString() : qs(in.boardName) + QStringLiteral(": ");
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

QString KPDeleteNoteMessage(const KTObject& note) {
    return QStringLiteral("\u201c%1\u201d goes from the ark desk too.").arg(qs(KPNoteTitle(note)));
}

QString KPDeleteBoardTitle(const QString& name) {
    return QStringLiteral("Delete the board \u201c%1\u201d?").arg(name);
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
