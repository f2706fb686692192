// The application's start, its main window and preferences, the window shown
// again for a later launch, and the about box.
#include "KPApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSessionManager>

#include "KPAnchors.h"
#include "KPArk.h"
#include "KPFontConfigAside.h"
#include "KPMessageBox.h"
#include "KPPrefs.h"
#include "KPStore.h"
#include "KPWindowIcon.h"
#include "KTEmoji.h"
#include "KTFiles.h"
#include "KTHTTP.h"
#include "KTLog.h"
#include "KTPreferences.h"
#include "KTSpelling.h"
#include "KTWork.h"

#ifndef KP_VERSION
#define KP_VERSION "0"
#endif

// Closing the main window quits: the close is refused, and the quit hides
// the window once its draft and edits are seen to.
class KPAppCloseWatch : public QObject {
  public:
    KPAppCloseWatch(KPApp* app, QObject* parent) : QObject(parent), app_(app) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        app_->quitAsked();
        return true;
    }

  private:
    KPApp* app_;
};

KPApp::KPApp(Setup setup) : setup_(std::move(setup)) {
    // The session's end goes the same way as Quit; the closing that follows
    // it finds the quit already under way.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { quit(); });
    // The Edit menu acts on the last control outside the menus that had the focus.
    if (auto* widgets = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(widgets, &QApplication::focusChanged, this, &KPApp::focusMoved);
}

KPApp::~KPApp() {
    // The loader may use what the owner of the application made.
    KTHTTP::setAnchorLoader(nullptr);
    KTHTTP::awaitAnchors();
    if (quitTimer_) setup_.loop->cancel(quitTimer_);
    delete about_;
    prefs_.reset();
    notes_.reset();
}

void KPApp::start() {
    // Qt's font database would otherwise read the configuration a second time.
    KPAwaitFontConfig();
    // The dictionary loads aside once the window has painted the notes: the
    // pad shows the note at once and underlines its words when it comes.
    KTSpelling::holdShared();
    // The bundle takes a good part of a second to parse, and a daemon over
    // plain HTTP never needs it: it loads aside at the first HTTPS connection,
    // or once the window has painted when the address is https.
    if (setup_.loadAnchors)
        KTHTTP::setAnchorLoader(setup_.loadAnchors);
    else
        KTHTTP::setAnchorLoader([] { KPLoadAnchors(); });
    // The first load fetches while the window is being made: its outcome is
    // applied on the loop, after the window exists, and often before the
    // window's first frame, which then shows the notes at once. The cache
    // files it writes wait until that frame is painted.
    const bool addressed = setup_.ark->base() != nullptr;
    if (addressed) {
        setup_.store->start();
        setup_.store->holdFiles();
    }
    // The index is read before the first note is shown (started aside by main).
    if (setup_.makeEmoji)
        setup_.makeEmoji();
    else
        KTEmoji::shared();
    showNotes();
    afterFirstPaint(notes_->window(), [this] {
        // Every size of the icon is read and sent to the X server: not
        // needed for the first picture.
        if (!QCoreApplication::closingDown())
            QApplication::setWindowIcon(KPWindowIcon(KPAppIcon()));
        KTSpelling::prepareShared();
        loadAnchorsIfSecure();
        setup_.store->releaseFiles();
    });
    if (addressed)
        checkCacheFolder();
    else
        showPreferences();
}

void KPApp::loadAnchorsIfSecure() const {
    const auto base = setup_.ark->base();
    if (base && base->starts_with("https://")) KTHTTP::loadAnchorsAside();
}

// Posts a call to the loop when its window paints once `ready` holds (the
// notes are shown), or a second after the start at the latest (a slow
// daemon, a window never shown), so that work kept for later does not
// compete with the first pictures.
class KPAppFirstPaint : public QObject {
  public:
    static constexpr int64_t LatestMs = 1000;
    KPAppFirstPaint(KTLoop& loop, std::function<bool()> ready, std::function<void()> then,
                    QObject* parent)
        : QObject(parent), loop_(loop), ready_(std::move(ready)), then_(std::move(then)) {
        latest_ = loop_.after(LatestMs, [this] {
            latest_ = 0;
            run();
        });
    }
    ~KPAppFirstPaint() override {
        if (latest_) loop_.cancel(latest_);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && then_ && !posted_ && ready_()) {
            // Posted once: it may come after this watcher, with its window, is gone.
            posted_ = true;
            loop_.post([self = QPointer<KPAppFirstPaint>(this)] {
                if (self) self->run();
            });
        }
        return false;
    }

  private:
    void run() {
        if (!then_) return;
        if (latest_) loop_.cancel(latest_);
        latest_ = 0;
        std::function<void()> then = std::move(then_);
        then_ = nullptr;
        then();
    }

    KTLoop& loop_;
    std::function<bool()> ready_;
    std::function<void()> then_;
    KTLoop::TimerId latest_ = 0;
    bool posted_ = false;
};

void KPApp::afterFirstPaint(QWidget* window, std::function<void()> then) {
    window->installEventFilter(new KPAppFirstPaint(
        *setup_.loop, [this] { return !setup_.ark->base() || setup_.store->isLoaded(); },
        std::move(then), window));
}

void KPApp::checkCacheFolder() const {
    // The store goes on without its files; the log says why nothing is kept.
    setup_.store->probeCacheFolder([](const std::string& folder, const std::string& error) {
        KTLogf(
            "Kestrel Notes: the cache folder %s cannot be written (%s); edits are kept in "
            "memory until ark takes them",
            folder.c_str(), error.c_str());
    });
}

void KPApp::showNotes() {
    if (!notes_) {
        KPWindow::Setup setup = setup_.window;
        setup.store = setup_.store;
        setup.defaults = setup_.defaults;
        setup.notify = setup_.notify;
        setup.loop = setup_.loop;
        notes_ = std::make_unique<KPWindow>(std::move(setup));
        notes_->window()->installEventFilter(new KPAppCloseWatch(this, notes_->window()));
        buildMenus();
    }
    // A minimized window comes back too, as a click on the dock would bring it.
    QMainWindow* window = notes_->window();
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    notes_->show();
}

void KPApp::showPreferences() {
    if (!prefs_) {
        KPStore* store = setup_.store.get();  // lives as long as the application
        prefs_ = KPPrefs::make(KPPrefs::Setup{
            .ark = setup_.ark,
            .defaults = setup_.defaults,
            .work = setup_.work ? setup_.work : &KTWork::api(),
            .restartStore =
                [this, store] {
                    loadAnchorsIfSecure();
                    store->start();
                },
        });
    }
    prefs_->show();
}

void KPApp::reopen() {
    if (quitting_) {
        // A later launch during the wait: the user wants the program after all.
        if (quitTimer_) setup_.loop->cancel(quitTimer_);
        quitTimer_ = 0;
        quitWaited_ = 0;
        quitting_ = false;
    }
    showNotes();
}

void KPApp::showAbout() {
    if (!about_) {
        about_ = new QMessageBox(notes_ ? notes_->window() : nullptr);
        about_->setWindowTitle(QStringLiteral("About Kestrel Notes"));
        about_->setIconPixmap(KPAppIcon().pixmap(64, 64));
        // A plain button, as the alerts' are, not the style's icon of a green arrow.
        about_->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        about_->setWindowModality(Qt::NonModal);
        KPBoldText(*about_);
    }
    const auto base = setup_.ark->base();
    const QString address =
        base ? QStringLiteral("ark address: %1").arg(QString::fromStdString(*base))
             : QStringLiteral("No ark address is set yet.");
    about_->setText(QStringLiteral("Kestrel Notes"));
    about_->setInformativeText(
        QStringLiteral("Version " KP_VERSION "\n"
                       "Notes on a corkboard, kept by your ark daemon.\n\n") +
        address);
    about_->show();
    about_->raise();
    about_->activateWindow();
}

QIcon KPAppIcon() {
    QIcon pictures;
    if (const auto dir = KTFiles::resourceDir()) {
        const QDir hicolor(QString::fromStdString(*dir) + "/icons/hicolor");
        for (const QString& size : hicolor.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString file = hicolor.filePath(size + "/apps/kestrel-notes.png");
            if (QFileInfo::exists(file)) pictures.addFile(file);
        }
    }
    return QIcon::fromTheme(QStringLiteral("kestrel-notes"), pictures);
}
