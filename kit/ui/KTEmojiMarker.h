// Keeps the emoji marks of an editor's document up to date as it is edited:
// after every change of its text the sequences around the change are marked
// again. The marks join the edit's own undo step, so undo never shows them as
// a step of their own, and their format changes are not taken for edits.
// A child of the document; main thread only.
#pragma once

#include <QObject>
#include <QStringView>

class KTEmoji;
class QTextDocument;

class KTEmojiMarker : public QObject {
  public:
    // emoji: the index used (the shared one when null); it must outlive the
    // marker.
    explicit KTEmojiMarker(QTextDocument* document, KTEmoji* emoji = nullptr);

    // Marks the whole document outside the undo history, right after its
    // text was set with setPlainText(plain); plain is searched, not the document.
    void markAll(QStringView plain);
    // While paused, edits are not marked (a whole new text is marked once,
    // after it was set, with markAll).
    void setPaused(bool paused) { paused_ = paused; }
    bool isPaused() const { return paused_; }
    // Whether the marker is busy changing marks (its own changes are ignored).
    bool isMarking() const { return marking_; }

  private:
    void changed(int position, int removed, int added);

    QTextDocument* document_;
    KTEmoji* emoji_;
    bool marking_ = false;
    bool paused_ = false;
};

// Pauses a marker for its own lifetime and then leaves it as it was. A change
// made inside an outer edit is reported when that edit ends, so whoever opens
// the outer edit keeps the marker paused until then.
class KTEmojiMarkerPause {
  public:
    explicit KTEmojiMarkerPause(KTEmojiMarker* marker) : marker_(marker), was_(marker->isPaused()) {
        marker_->setPaused(true);
    }
    ~KTEmojiMarkerPause() { marker_->setPaused(was_); }
    KTEmojiMarkerPause(const KTEmojiMarkerPause&) = delete;
    KTEmojiMarkerPause& operator=(const KTEmojiMarkerPause&) = delete;

  private:
    KTEmojiMarker* marker_;
    bool was_;
};
