#include "KTSpelling.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QTextBoundaryFinder>
#include <chrono>
#include <future>
#include <mutex>

#include "KTLog.h"
#include "KTUtil.h"

#ifdef KT_HAVE_ENCHANT
#include <enchant.h>
#endif

struct KTSpelling::Broker {
#ifdef KT_HAVE_ENCHANT
    EnchantBroker* broker = enchant_broker_init();
    ~Broker() {
        if (broker) enchant_broker_free(broker);
    }
#endif
};

namespace {

// A tag is logged the first time it fails, so a missing dictionary does not
// fill the log with one line per editor.
void logOnce(const QString& tag, const char* why) {
    static std::mutex guard;  // the shared dictionary may be made on a thread of its own
    std::lock_guard<std::mutex> lock(guard);
    static QSet<QString> logged;
    if (logged.contains(tag)) return;
    logged.insert(tag);
    KTLogf("Kestrel Notes: spelling off: %s %s", why, tag.toUtf8().constData());
}

#ifdef KT_HAVE_ENCHANT
EnchantDict* request(EnchantBroker* broker, const QString& tag) {
    const QByteArray t = tag.toUtf8();
    if (!broker || t.isEmpty() || !enchant_broker_dict_exists(broker, t.constData()))
        return nullptr;
    return enchant_broker_request_dict(broker, t.constData());
}

// The writing of a dictionary's language, as the script of its letters;
// Script_Unknown where the language is not one we know to keep to one script.
QChar::Script scriptOfLanguage(const QString& tag) {
    static const std::pair<QLocale::Script, QChar::Script> scripts[] = {
        {QLocale::LatinScript, QChar::Script_Latin},
        {QLocale::CyrillicScript, QChar::Script_Cyrillic},
        {QLocale::GreekScript, QChar::Script_Greek},
        {QLocale::ArabicScript, QChar::Script_Arabic},
        {QLocale::HebrewScript, QChar::Script_Hebrew},
        {QLocale::ArmenianScript, QChar::Script_Armenian},
        {QLocale::GeorgianScript, QChar::Script_Georgian},
        {QLocale::DevanagariScript, QChar::Script_Devanagari},
        {QLocale::BanglaScript, QChar::Script_Bengali},
        {QLocale::GujaratiScript, QChar::Script_Gujarati},
        {QLocale::GurmukhiScript, QChar::Script_Gurmukhi},
        {QLocale::TamilScript, QChar::Script_Tamil},
        {QLocale::TeluguScript, QChar::Script_Telugu},
        {QLocale::KannadaScript, QChar::Script_Kannada},
        {QLocale::MalayalamScript, QChar::Script_Malayalam},
        {QLocale::SinhalaScript, QChar::Script_Sinhala},
        {QLocale::ThaiScript, QChar::Script_Thai},
        {QLocale::LaoScript, QChar::Script_Lao},
        {QLocale::KhmerScript, QChar::Script_Khmer},
        {QLocale::EthiopicScript, QChar::Script_Ethiopic},
    };
    const QLocale::Script script = QLocale(tag).script();
    for (const auto& [locale, letters] : scripts)
        if (locale == script) return letters;
    return QChar::Script_Unknown;
}

// Whether a word holds a letter of another script than the dictionary's: an
// English dictionary knows no Arabic or Greek word, and would mark them all.
bool isForeign(QStringView word, QChar::Script script) {
    if (script == QChar::Script_Unknown) return false;
    for (auto it = word.begin(); it != word.end(); ++it) {
        char32_t c = it->unicode();
        if (it->isHighSurrogate() && it + 1 != word.end() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        const QChar::Script s = QChar::script(c);
        if (s != script && s != QChar::Script_Common && s != QChar::Script_Inherited) return true;
    }
    return false;
}
#endif

bool hasDigit(QStringView s) {
    for (QChar c : s)
        if (c.isDigit()) return true;
    return false;
}

// Whitespace-separated pieces that are web or mail addresses.
std::vector<std::pair<int, int>> addresses(QStringView text) {
    std::vector<std::pair<int, int>> out;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        while (i < n && text[i].isSpace()) ++i;
        int j = i;
        while (j < n && !text[j].isSpace()) ++j;
        const QStringView piece = text.mid(i, j - i);
        const qsizetype at = piece.indexOf(u'@');
        if (piece.contains(u"://") || piece.startsWith(u"www.", Qt::CaseInsensitive) ||
            (at > 0 && piece.indexOf(u'.', at) > at + 1))
            out.emplace_back(i, j);
        i = j;
    }
    return out;
}

}  // namespace

namespace {

// The shared dictionary being made, or made; kept for the process. Held, it
// is made only once prepareShared or shared asks for it. Never destroyed, so
// that the dictionary stays reachable to the end, past the statics' teardown.
std::mutex sharedMutex;
std::shared_future<KTSpelling*>& sharedMaking = *new std::shared_future<KTSpelling*>;
bool sharedHeld = false;

// Who waits for the shared dictionary; main thread only.
struct Waiter {
    QPointer<QObject> context;
    std::function<void(KTSpelling&)> ready;
};
std::vector<Waiter> waiters;

// Hands the shared dictionary, once made, to those who wait for it. Posted
// by the thread that made it, which ends its work before this runs.
void deliverShared() {
    std::shared_future<KTSpelling*> made;
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        made = sharedMaking;
    }
    if (!made.valid() || made.wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
        return;
    KTSpelling* spelling = made.get();
    std::vector<Waiter> now = std::move(waiters);
    waiters.clear();
    for (Waiter& w : now)
        if (w.context) w.ready(*spelling);
}

void postDelivery() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &deliverShared, Qt::QueuedConnection);
}

// A dictionary still loading when the application object goes would be torn
// down under its loader by the process's exit: the end waits for it instead.
void awaitMaker() {
    std::shared_future<KTSpelling*> made;
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        made = sharedMaking;
    }
    if (made.valid() && made.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
        made.wait();
}

std::shared_future<KTSpelling*> making(std::launch policy) {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedMaking.valid() && policy == std::launch::async && QCoreApplication::instance())
        qAddPostRoutine(awaitMaker);
    if (!sharedMaking.valid())
        sharedMaking = std::async(policy, [aside = policy == std::launch::async] {
                           // Made aside, it yields the cores to the window.
                           if (aside) setpriority(PRIO_PROCESS, pid_t(gettid()), 10);
                           auto* made = new KTSpelling(KTSpelling::localeLanguage());
                           // Reading the word lists frees megabytes of buffers
                           // whose pages the heap would keep: they go back.
                           if (aside) kt_trim_heap();
                           postDelivery();
                           return made;
                       }).share();
    return sharedMaking;
}

}  // namespace

void KTSpelling::prepareShared() {
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        sharedHeld = false;
    }
    making(std::launch::async);
}

void KTSpelling::holdShared() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedHeld = true;
}

KTSpelling* KTSpelling::sharedIfMade() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedMaking.valid() ||
        sharedMaking.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    return sharedMaking.get();
}

void KTSpelling::whenShared(QObject* context, std::function<void(KTSpelling&)> ready) {
    waiters.push_back({context, std::move(ready)});
    bool start = false, made = false;
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        start = !sharedMaking.valid() && !sharedHeld;
        made = sharedMaking.valid() &&
               sharedMaking.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Still being made: its maker posts the delivery.
    if (start)
        making(std::launch::async);
    else if (made)
        postDelivery();
}

KTSpelling& KTSpelling::shared() {
    // The future hands the dictionary over from the thread that made it.
    static KTSpelling* const spelling = making(std::launch::deferred).get();
    return *spelling;
}

QString KTSpelling::localeLanguage() {
    const QString name = QLocale::system().name();
    return name.isEmpty() || name == QLatin1String("C") ? QStringLiteral("en_US") : name;
}

KTSpelling::KTSpelling(const QString& language, bool fallBack) : broker_(new Broker) {
#ifdef KT_HAVE_ENCHANT
    if (!broker_->broker) {
        logOnce(language, "no Enchant broker for");
        return;
    }
    QStringList tags{language};
    if (fallBack && language != QLatin1String("en_US")) tags << QStringLiteral("en_US");
    for (const QString& tag : tags) {
        if (EnchantDict* d = request(broker_->broker, tag)) {
            dict_ = d;
            language_ = tag;
            script_ = scriptOfLanguage(tag);
            return;
        }
        if (tag == tags.back()) logOnce(tag, "no dictionary for");
    }
#else
    logOnce(language, "built without Enchant, no dictionary for");
#endif
}

KTSpelling::~KTSpelling() {
#ifdef KT_HAVE_ENCHANT
    if (dict_) enchant_broker_free_dict(broker_->broker, static_cast<EnchantDict*>(dict_));
#endif
    delete broker_;
}

bool KTSpelling::check(QStringView word) {
#ifdef KT_HAVE_ENCHANT
    if (!dict_ || word.isEmpty() || isForeign(word, script_)) return true;
    const QString key = word.toString();
    const auto it = known_.constFind(key);
    if (it != known_.constEnd()) return *it;
    const QByteArray utf8 = key.toUtf8();
    // Negative answers are errors of the dictionary: such words pass.
    const bool good =
        enchant_dict_check(static_cast<EnchantDict*>(dict_), utf8.constData(), utf8.size()) <= 0;
    known_.insert(key, good);
    return good;
#else
    (void)word;
    return true;
#endif
}

QStringList KTSpelling::suggest(QStringView word, int most) {
    QStringList out;
#ifdef KT_HAVE_ENCHANT
    if (!dict_ || word.isEmpty()) return out;
    const QByteArray utf8 = word.toUtf8();
    size_t count = 0;
    auto* d = static_cast<EnchantDict*>(dict_);
    char** list = enchant_dict_suggest(d, utf8.constData(), utf8.size(), &count);
    for (size_t i = 0; list && i < count && out.size() < most; ++i) {
        const QString s = QString::fromUtf8(list[i]);
        if (!s.isEmpty() && !out.contains(s)) out << s;
    }
    if (list) enchant_dict_free_string_list(d, list);
#else
    (void)word;
    (void)most;
#endif
    return out;
}

void KTSpelling::add(QStringView word) {
#ifdef KT_HAVE_ENCHANT
    if (!dict_ || word.isEmpty()) return;
    const QByteArray utf8 = word.toUtf8();
    enchant_dict_add(static_cast<EnchantDict*>(dict_), utf8.constData(), utf8.size());
    known_.insert(word.toString(), true);
    ++generation_;
#else
    (void)word;
#endif
}

void KTSpelling::ignore(QStringView word) {
#ifdef KT_HAVE_ENCHANT
    if (!dict_ || word.isEmpty()) return;
    const QByteArray utf8 = word.toUtf8();
    enchant_dict_add_to_session(static_cast<EnchantDict*>(dict_), utf8.constData(), utf8.size());
    known_.insert(word.toString(), true);
    ++generation_;
#else
    (void)word;
#endif
}

std::vector<std::pair<int, int>> KTSpelling::wordsIn(QStringView text) {
    std::vector<std::pair<int, int>> words;
    const std::vector<std::pair<int, int>> skip = addresses(text);
    size_t nextSkip = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text.data(), int(text.size()));
    int start = 0;
    for (int end = int(finder.toNextBoundary()); end > 0; end = int(finder.toNextBoundary())) {
        int a = start, b = end;
        start = end;
        // Quotes around a word are not part of it.
        while (a < b && (text[a] == u'\'' || text[a] == u'\u2019')) ++a;
        while (b > a && (text[b - 1] == u'\'' || text[b - 1] == u'\u2019')) --b;
        if (a >= b || !text[a].isLetter()) continue;
        const QStringView word = text.mid(a, b - a);
        if (hasDigit(word)) continue;
        while (nextSkip < skip.size() && skip[nextSkip].second <= a) ++nextSkip;
        if (nextSkip < skip.size() && skip[nextSkip].first < b) continue;
        words.emplace_back(a, b - a);
    }
    return words;
}
