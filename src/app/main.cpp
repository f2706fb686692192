// kestrel-notes: the desktop program. Answers its command line, takes the
// user defaults (with this run's values on top), hands over to a copy that
// already runs, and otherwise starts the application on Qt's event loop.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KPApp.h"
#include "KPArk.h"
#include "KPCommandLine.h"
#include "KPDefaultsFile.h"
#include "KPFontConfigAside.h"
#include "KPImagePluginsAside.h"
#include "KPInstance.h"
#include "KPRunDefaults.h"
#include "KPSignals.h"
#include "KPStartupNotice.h"
#include "KPStore.h"
#include "KTEmoji.h"
#include "KTKeychain.h"
#include "KTLog.h"
#include "KTNotify.h"
#include "KTQtDefaults.h"
#include "KTQtLoop.h"
#include "KTSecretKeychain.h"
#include "KTWork.h"

namespace {

// Ends the process once its state is written. The store's event thread and
// the work queue's threads run for the life of the process and read the store
// and the daemon client, so those are never torn down.
[[noreturn]] void end(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // The worker threads share one malloc arena beside the main thread's
    // rather than taking one each.
    mallopt(M_ARENA_MAX, 2);
    KPSignals::install();  // before any thread exists

    const KPCommandLine line =
        KPParseCommandLine(KPWithoutQtOptions(std::vector<std::string>(argv + 1, argv + argc)));
    std::string out, err;
    if (const std::optional<int> status = KPAnswerCommandLine(line, &out, &err)) {
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        end(*status);
    }

    // Read on threads of their own while Qt starts: the fonts' configuration
    // and the emoji index, both wanted by the window's first text, and the
    // keychain's library, which the token's read at the first request needs.
    KPLoadFontConfigAside();
    KTEmoji::prepareShared();
    KTSecretKeychain::openAside();

    // The application name is the window class the desktop matches with the
    // desktop entry (StartupWMClass); the entry's own name is the app id.
    // Read before Qt takes it out of the environment: a launch that hands over
    // ends the launcher's notification itself.
    const char* startupId = std::getenv("DESKTOP_STARTUP_ID");
    const std::string launcherId = startupId ? startupId : "";
    QApplication::setApplicationName(QStringLiteral("kestrel-notes"));
    QApplication::setDesktopFileName(QStringLiteral("org.kestrelnotes.KestrelNotes"));
    QApplication qt(argc, argv);
    KPLoadImagePluginsAside();
    // Closing the main window quits through the application's own path.
    QApplication::setQuitOnLastWindowClosed(false);

    // One running copy per profile: a later launch shows the running window.
    const std::string settingsPath = KTQtDefaults::defaultPath();
    auto* instance = new KPInstance(KPInstance::defaultPath(settingsPath));
    std::string why;
    switch (instance->claim("show", &why)) {
        case KPInstance::Claim::Handed:
            if (QGuiApplication::platformName() == QLatin1String("xcb") && !launcherId.empty()) {
                const char* display = std::getenv("DISPLAY");
                KPSendStartupRemove(display ? display : "", launcherId);
            }
            end(0);
        case KPInstance::Claim::Failed:
            KTLogf("Kestrel Notes: %s", why.c_str());
            break;
        case KPInstance::Claim::First:
            break;
    }

    KTQtLoop loop;
    KTLoop::setMain(&loop);

    const std::unique_ptr<KTDefaults> saved = KPOpenDefaults(settingsPath);
    KPRunDefaults defaults(*saved);
    for (const auto& [key, value] : line.defaults) {
        // An address is kept as the daemon client would store it, so the
        // client finds nothing to write back into the saved defaults.
        const std::optional<std::string> address =
            key == "ArkURL" ? KPArk::normalisedBase(value) : std::nullopt;
        defaults.setForRun(key, address ? *address : value);
    }
    const std::unique_ptr<KTKeychain> keychain = KTKeychain::system();
    // A separate profile (another settings folder) keeps a token of its own.
    // The token is read aside: the first request waits for it, the window does not.
    const auto ark = std::make_shared<KPArk>(defaults, *keychain, nullptr, KPArk::profileAccount(),
                                             KPArk::TokenRead::Aside);
    KPArk::setShared(ark);

    auto* app = new KPApp(KPApp::Setup{
        .store = KPStore::shared(),
        .ark = ark,
        .defaults = &defaults,
        .notify = &KTNotify::center(),
        .loop = &loop,
        .work = &KTWork::api(),
    });
    instance->setOnRequest([app](const QByteArray&) { app->reopen(); });
    KPSignals stops([app] { app->quit(); });

    app->start();
    const int status = QApplication::exec();
    // Qt ends its loop by itself when the session ends and no window is left
    // visible (the quit path hides them): the quit still gets its wait.
    app->quit();
    while (app->isWaitingToQuit()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    delete instance;  // the socket goes, so the next launch starts afresh
    defaults.sync();
    end(status);
}
