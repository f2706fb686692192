/*
 * Builds the pane where ark's address and token are edited, and carries their text to and from the
 * shared client. show() fills the fields, which lets apply() store them, report a refusal in the
 * result line and restart the store for a new address. check() ends editing first, then queues a
 * job: checkOnWorker() asks the client off the main thread, and checked() turns the outcome into a
 * sentence. A refusal left by apply() stops check() before it queues anything.
 */
#include "KPPrefs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "KPArk.h"
#include "KTCallJob.h"
#include "KTControls.h"
#include "KTPreferences.h"
#include "KTSpinner.h"
#include "KTUtil.h"
#include "KTWork.h"

namespace {

// Shared by the pane and the KTFlipped rectangles placed in it; the two must agree.
constexpr double kPaneHeight = 200;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

std::shared_ptr<KPPrefs> KPPrefs::make(Setup setup) {
    // The private constructor is out of std::make_shared's reach. Shared ownership is required all
    // the same, because check() calls shared_from_this().
    std::shared_ptr<KPPrefs> prefs(new KPPrefs(std::move(setup)));
    prefs->init();
    return prefs;
}

KPPrefs::KPPrefs(Setup setup) : setup_(std::move(setup)) {}

// Defined here because the header only forward-declares KTPreferences, and unique_ptr needs the
// complete type to delete it.
KPPrefs::~KPPrefs() = default;

void KPPrefs::init() {
    QWidget* pane = KTPrefsPane(kPaneHeight);

    QLabel* addressLabel = KTPrefsLabel(pane, 158, "ark &address:");
    address_ = KTPrefsField(pane, 158, "http://192.168.1.20:7777", false);
    address_->setAccessibleName("ark address");
    addressLabel->setBuddy(address_);
    KTPrefsHint(pane, 126, 2,
                "The address of the computer or server that runs ark, on your "
                "network: its "
                "desk's address with :7777.");

    QLabel* tokenLabel = KTPrefsLabel(pane, 94, "API &token:");
    token_ = KTPrefsField(pane, 94, QString(), true);
    token_->setAccessibleName("API token");
    tokenLabel->setBuddy(token_);
    KTPrefsHint(pane, 62, 2,
                "Only when ark asks for one (api_token in its config). It is "
                "kept in your "
                "keychain.");

    result_ = KTLabel(KTFlipped(QRectF(20, 14, 350, 30), kPaneHeight), QString(), 11, false, pane);
    KTPrefsTextSize(result_, 11);
    result_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);  // level with the button's title
    result_->setAccessibleName("Check result");
    spinner_ = new KTSpinner(KTFlipped(QRectF(374, 20, 16, 16), kPaneHeight), pane);
    spinner_->setAccessibleName("Asking");
    check_ = KTButton(
        KTFlipped(QRectF(396, 12, 90, 32), kPaneHeight), "&Check", [this] { check(); }, pane);
    KTPrefsTextSize(check_, 13);

    KTTakes(address_, [this] { apply(); });
    KTTakes(token_, [this] { apply(); });

    prefs_ = std::make_unique<KTPreferences>("Preferences", *setup_.defaults);
    prefs_->addPane(pane, "Desk", "ark Desk", "desk");
}

void KPPrefs::show() {
    const std::shared_ptr<const std::string> base = setup_.ark->base();
    const std::shared_ptr<const std::string> token = setup_.ark->token();
    address_->setText(base ? qs(*base) : QString());
    token_->setText(token ? qs(*token) : QString());
    // Until now the fields were empty, and an apply() would have handed that emptiness to the
    // client over the stored address and token.
    filled_ = true;
    refused_ = false;
    say(base ? QString() : QString("Enter your ark's address to begin."));
    prefs_->show();
    address_->setFocus(Qt::OtherFocusReason);
}

namespace {
// Compares contents, not pointers: two nulls are equal, but null and an empty string differ.
bool same(const std::shared_ptr<const std::string>& a,
          const std::shared_ptr<const std::string>& b) {
    return a && b ? *a == *b : !a && !b;
}
}  // namespace

void KPPrefs::apply() {
    // Taken before the setters run, so the comparisons below still have the old values.
    const std::shared_ptr<const std::string> before = setup_.ark->base();
    const std::shared_ptr<const std::string> tokenBefore = setup_.ark->token();
    if (!filled_) return;
    const QString typed = address_->text();
    std::string addressFault, tokenFault;
    const bool addressTaken = setup_.ark->setBase(typed.toStdString(), &addressFault);
    // Runs even when the address was refused, so one apply can store the token and still report
    // the address.
    const bool tokenTaken = setup_.ark->setToken(token_->text().toStdString(), &tokenFault);

    const std::shared_ptr<const std::string> now = setup_.ark->base();
    const QString stored = now ? qs(*now) : QString();
    // The user sees what was stored; a refused address stays as typed, to be
    // mended.
    if (addressTaken && typed != stored) address_->setText(stored);

    // With both refused, only the address fault is shown.
    const std::string& refusal = !addressTaken ? addressFault : tokenFault;
    if (!addressTaken || !tokenTaken) {
        say(qs(KTSentence(refusal)));
        refused_ = true;
    } else if (refused_) {
        say(QString());
        refused_ = false;
    } else if (!same(before, setup_.ark->base()) || !same(tokenBefore, setup_.ark->token())) {
        // The last check's outcome was about what the fields held before.
        say(QString());
    }

    if (!addressTaken || !now) return;
    // Going from no address to one restarts the store, as does a changed one; storing the same
    // text again does not. A refused token does not hold the restart back.
    if (before && *before == *now) return;
    // A new token alone needs no restart: the next request carries it.
    if (setup_.restartStore) setup_.restartStore();
}

void KPPrefs::check() {
    // A field being edited is applied first, so the check asks about what the
    // user sees.
    prefs_->endEditing();
    if (refused_) return;  // the result line already says what is wrong
    if (!setup_.ark->base()) {
        say("An address is needed.");
        return;
    }
    spinner_->start();
    // Stays disabled until checked() runs, so the button cannot queue a second check meanwhile.
    check_->setEnabled(false);
    say(QString::fromUtf8("Asking\u2026"));
    const std::shared_ptr<KPPrefs> self = shared_from_this();
    setup_.work->add(
        KTCallJob::call(self, &KPPrefs::checkOnWorker, std::any(), self, &KPPrefs::checked));
}

std::any KPPrefs::checkOnWorker(KTJob&) {
    // A pass is stored as an empty string rather than an empty std::any, so checked() can tell it
    // from a job without a result.
    return std::any(setup_.ark->check().value_or(std::string()));
}

void KPPrefs::checked(KTJob& job) {
    const std::string* message = job.resultAs<std::string>();
    // Three outcomes: "" becomes "ark answers.", a message is shown as a sentence, and a missing
    // result falls back to the job's error or the fixed text.
    std::string said = message ? *message : job.error().value_or("the check did not finish");
    spinner_->stop();
    check_->setEnabled(true);
    say(said.empty() ? QString("ark answers.") : qs(KTSentence(said)));
}

void KPPrefs::say(const QString& text) {
    result_->setText(text);
    // A label with a name is read by its name: the name is what it says.
    result_->setAccessibleName(text.isEmpty() ? QStringLiteral("Check result") : text);
    result_->setAccessibleDescription(text);
}
