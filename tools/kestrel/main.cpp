// kestrel: the terminal companion of Kestrel Notes. Runs the window's note
// store against an ark daemon from the command line; see KCArgs::usage or
// `kestrel --help` for the commands, their output and the exit statuses.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "KCArgs.h"
#include "KCCommand.h"
#include "KCOutput.h"
#include "KCSession.h"
#include "KCSignals.h"
#include "KTHTTP.h"
#include "KTQtLoop.h"

namespace {

// Ends the process with its output written. The store's event thread and the
// work queue's threads run for the life of the process and read the store and
// the daemon client, so those are never torn down: the process simply ends.
[[noreturn]] void end(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    KCSignals::block();  // before any thread exists, so every thread inherits it

    const std::vector<std::string> words(argv, argv + argc);
    std::string error;
    const auto args = KCArgs::parse(words, &error);
    if (!args) {
        KCOutput::complain(error + " (see kestrel --help)");
        end(1);
    }
    if (args->help) {
        std::fputs(KCArgs::usage(), stdout);
        end(0);
    }

    QCoreApplication app(argc, argv);
    auto* session = KCSession::open(*args, &error).release();
    if (!session) {
        KCOutput::complain(error);
        end(1);
    }
    KCSignals::listen(session->loop(), [session] { session->noteSignal(); });

    KCCommand command(*session, *args);
    const int status = command.run();
    KTHTTP::closeIdle();
    end(status);
}
