/*
 * Turns the store's records into tab-separated lines, a readable text form or JSON, and writes
 * results to standard output and complaints to standard error. Values placed in columns pass
 * through field(), which keeps the line structure intact.
 */
#include "KCOutput.h"

#include <QDateTime>
#include <cstdio>

#include "KPNote.h"
#include "KPStore.h"

namespace {

std::string idOf(const KTObject& record) {
    const std::string* id = record->ktString("id");
    return id ? *id : std::string();
}

}  // namespace

std::string KCOutput::field(std::string_view text) {
    std::string out(text);
    // Replaces byte for byte, so "a\tb" becomes "a b" at the same length. UTF-8 never uses these
    // bytes inside a longer character.
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string KCOutput::colorOf(const KTObject& note) {
    const std::string* color = note->ktString("color");
    return color ? *color : "white";
}

std::string KCOutput::noteLine(const KPStore& store, const KTObject& note) {
    return field(idOf(note)) + '\t' + field(colorOf(note)) + '\t' +
           field(store.nameOfBoard(store.boardOf(note))) + '\t' + field(KPNoteTitle(note));
}

std::string KCOutput::boardLine(const KTObject& board) {
    const std::string* name = board->ktString("name");
    return field(idOf(board)) + '\t' + field(name ? *name : std::string());
}

std::string KCOutput::isoTime(int64_t ms) {
    if (ms == 0) return "-";
    return QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs).toStdString();
}

std::string KCOutput::showText(const KPStore& store, const KTObject& note) {
    // The id is empty for the first board, whose line then ends in a tab.
    const std::string board = store.boardOf(note);
    std::string out;
    out += "id\t" + field(idOf(note)) + '\n';
    out += "colour\t" + field(colorOf(note)) + '\n';
    out += "board\t" + field(store.nameOfBoard(board)) + '\t' + field(board) + '\n';
    out += "created\t" + isoTime(KPStore::stamp(note, "created")) + '\n';
    out += "updated\t" + isoTime(KPStore::stamp(note, "updated")) + '\n';
    out += '\n';
    // The text goes out unaltered, line feeds included, so a reader must take everything after the
    // first blank line as text.
    const std::string* text = note->ktString("text");
    if (text) out += *text;
    return out;
}

std::string KCOutput::jsonArray(const std::vector<KTObject>& records) {
    KTArray array = KTMakeArray();
    array->reserve(records.size());
    for (const KTObject& record : records) array->push_back(record);
    return KTJSON::dataWithObject(array);
}

void KCOutput::line(std::string_view text) {
    // Written by length, because a string_view need not end in a null byte.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void KCOutput::complain(std::string_view message) {
    std::fprintf(stderr, "kestrel: %.*s\n", int(message.size()), message.data());
}
