// The index of the emoji picture set (emoji.idx and emoji.pack, whose
// pictures are read from the open file as they are needed): finds emoji sequences in text by
// longest match, makes their pictures at a size, puts them into drawn text, and marks them in an
// editor's document for KTEmojiEdit to paint. One shared instance, made at launch (its index may be
// read on a thread of its own, see prepareShared); tests make their own from a folder. Main thread
// only, but for string, emojify, findIn and imageForSequence, which any thread may call (the
// pictures' cache is locked).
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QTextFormat>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KTAttrString.h"
#include "KTFd.h"

class QTextDocument;

// The name of the text attribute that marks an emoji run.
extern const char* const KTEmojiAttribute;
// The character format property that carries it in a QTextDocument; its value
// is the run's sequence (a QString).
constexpr int KTEmojiProperty = QTextFormat::UserProperty + 0x4b45;

struct KTEmojiMatch {
    int location = 0;  // UTF-16 units, in the whole string's numbering
    int length = 0;
    QString sequence;
    bool operator==(const KTEmojiMatch&) const = default;
};

class KTEmoji {
  public:
    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };

    // The one instance, loaded from the candidate folders on first use; made
    // aside by prepareShared, the first use waits for it.
    static KTEmoji& shared();
    // Starts reading the shared index on a thread of its own, so that the
    // read overlaps the rest of the start. Needs no Qt application. Once;
    // later calls (and calls after shared) do nothing.
    static void prepareShared();
    // The folders looked at, in order: the data folder's "Kestrel Apps/Emoji"
    // and "Kestrel Hub/Emoji", then the resource folder's "Emoji".
    static std::vector<std::string> candidateFolders();

    // Loads from the first folder that holds an emoji.idx; later folders are
    // not looked at. Nothing is loaded when that fails, and a log line names
    // the file that is missing or unreadable.
    explicit KTEmoji(const std::vector<std::string>& folders);
    KTEmoji(const KTEmoji&) = delete;
    KTEmoji& operator=(const KTEmoji&) = delete;

    bool isLoaded() const { return !index_.isEmpty(); }
    size_t count() const { return size_t(index_.size()); }
    uint32_t maxLength() const { return maxLength_; }
    const std::string& folder() const { return folder_; }
    // Where a sequence's picture lies in the pack.
    std::optional<Range> rangeOf(const QString& sequence) const;
    // Whether some sequence begins with the UTF-16 unit.
    bool startsWith(char16_t unit) const { return starts_[unit >> 3] & (1u << (unit & 7)); }
    // Whether some sequence holds the UTF-16 unit anywhere (a joiner, a
    // variation selector, either half of a surrogate pair...).
    bool holds(char16_t unit) const { return held_[unit >> 3] & (1u << (unit & 7)); }

    // A square picture of size x size points, cached per sequence and size;
    // a null image when the sequence is unknown or its picture does not decode.
    QImage imageForSequence(const QString& sequence, float size);
    size_t cachedImageCount() const {
        const std::lock_guard<std::mutex> lock(imagesMutex_);
        return size_t(images_.size());
    }

    // The text (a null string counts as none) with the attributes, emojified.
    KTAttrString string(const QString& text, const KTTextAttributes& attributes);
    // The text with each known sequence replaced by an inline picture sized
    // from its font; unchanged when nothing was found or nothing is loaded.
    KTAttrString emojify(const KTAttrString& text);
    // The matches in the units [location, location + length) of text.
    std::vector<KTEmojiMatch> findIn(QStringView text, int location, int length) const;
    // Marks the sequences around an edited range of an editor's document (the
    // range widened by maxLength on both sides, snapped to whole characters):
    // old marks there are removed, each match is marked with its sequence.
    // True when any mark was added or removed. With joinPrevious the changes
    // join the last step to undo instead of making one of their own; nothing
    // is touched (no edit begins) when no mark changes.
    bool markEmojiIn(QTextDocument* text, int location, int length, bool joinPrevious = false);
    // Marks a whole document whose text was just set to plain, searching plain
    // itself rather than a copy read out of the document (a long note is not
    // copied twice more). Reads the document as above when the two differ in
    // length (setPlainText drops some units, such as the \r of \r\n).
    bool markEmojiIn(QTextDocument* text, QStringView plain);

  private:
    void load(const std::string& folder);
    // Longest matches over the units [a, e) of text.
    void match(const QChar* text, int a, int e, int base, std::vector<KTEmojiMatch>& out) const;
    // Replaces the marks within the document's units [start, end) with matches.
    bool mark(QTextDocument* doc, int start, int end, const std::vector<KTEmojiMatch>& matches,
              bool joinPrevious);
    // The format of a marked run in the font: its sequence, and the room of
    // its picture (the picture is drawn over the glyphs and is wider than most
    // fonts' emoji, so their advance is stretched to its width).
    QTextCharFormat markFormat(const QString& sequence, const QFont& font);

    QHash<QString, Range> index_;
    // Read with pread rather than mapped: a mapping keeps every page around a
    // picture once it was read (64 KB for each emoji drawn).
    std::optional<KTFd> pack_;
    mutable std::mutex imagesMutex_;
    QHash<QString, QImage> images_;
    uint32_t maxLength_ = 0;
    std::array<uint8_t, 8192> starts_{};
    std::array<uint8_t, 8192> held_{};
    std::string folder_;
    // Letter spacing in percent per sequence and font; main thread only.
    QHash<QString, qreal> room_;
};
