// The spelling dictionary of the user's language through Enchant: checks
// words, suggests corrections, learns words for good or for the session, and
// finds the words of a text worth checking. Off (every word passes) when
// Enchant or a dictionary is missing. One shared instance for the editors;
// tests make their own. Main thread only; the shared one may be made on a
// thread of its own (prepareShared) and is handed over to the main thread
// (shared waits for it, whenShared is called back) before any use.
#pragma once

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <utility>
#include <vector>

class QObject;

class KTSpelling {
  public:
    // The dictionary of the user's locale, falling back to English (US).
    // Made on first use, or by prepareShared; then waits for that.
    static KTSpelling& shared();
    // Starts making the shared dictionary on a thread of its own, so that
    // loading it (a tenth of a second and more) overlaps the rest of the
    // start; the first use of shared() waits for it. Once; later calls do nothing.
    static void prepareShared();
    // Holds the shared dictionary back until prepareShared (or shared) asks
    // for it, so that a program can load it once its window has painted.
    static void holdShared();
    // The shared dictionary if it is made; none while it is being made or held.
    static KTSpelling* sharedIfMade();
    // Calls `ready` with the shared dictionary on the main thread on a later
    // turn of the event loop once it is made, unless `context` is gone by
    // then; starts making it aside unless it is held.
    static void whenShared(QObject* context, std::function<void(KTSpelling&)> ready);
    // The dictionary for a language tag such as "en_US", else (when asked)
    // English (US). A dictionary that cannot be had is logged once per tag.
    explicit KTSpelling(const QString& language, bool fallBack = true);
    ~KTSpelling();
    KTSpelling(const KTSpelling&) = delete;
    KTSpelling& operator=(const KTSpelling&) = delete;

    bool isOn() const { return dict_ != nullptr; }
    // The tag of the dictionary in use; empty when off.
    const QString& language() const { return language_; }
    // Whether the word is spelled correctly (always true when off, and for a
    // word with letters of another script than the dictionary's language).
    bool check(QStringView word);
    // Up to `most` corrections, best first.
    QStringList suggest(QStringView word, int most = 5);
    // Learns the word in the user's own word list, or for this run only.
    void add(QStringView word);
    void ignore(QStringView word);
    // Grows whenever a word was learnt, so checked text can be checked again.
    int generation() const { return generation_; }

    // The words of a text worth checking, as (start, length) in UTF-16 units:
    // runs of letters (with inner apostrophes), leaving out words that hold a
    // digit and anything inside a web or mail address; emoji are no letters.
    static std::vector<std::pair<int, int>> wordsIn(QStringView text);
    // The language of the user's locale as a dictionary tag ("en_US" for C).
    static QString localeLanguage();

  private:
    struct Broker;
    Broker* broker_ = nullptr;
    void* dict_ = nullptr;
    QString language_;
    QChar::Script script_ = QChar::Script_Unknown;
    QHash<QString, bool> known_;
    int generation_ = 0;
};
