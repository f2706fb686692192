// A stand-in for a second launch of the program in the instance tests: claims
// the socket named on its command line with the request "show" (or the one
// given second) and says on standard output what came of it. When it became the
// running copy it prints each request it is handed, and ends on "quit".
#include <QCoreApplication>
#include <cstdio>

#include "KPInstance.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_instance_peer SOCKET [REQUEST]\n");
        return 2;
    }
    KPInstance instance(QString::fromLocal8Bit(argv[1]));
    std::string error;
    switch (instance.claim(argc > 2 ? QByteArray(argv[2]) : QByteArray("show"), &error)) {
        case KPInstance::Claim::Handed:
            std::printf("handed\n");
            return 0;
        case KPInstance::Claim::Failed:
            std::printf("failed: %s\n", error.c_str());
            return 1;
        case KPInstance::Claim::First:
            break;
    }
    instance.setOnRequest([](const QByteArray& request) {
        std::printf("got %s\n", request.constData());
        std::fflush(stdout);
        if (request == "quit") QCoreApplication::quit();
    });
    std::printf("first\n");
    std::fflush(stdout);
    return app.exec();
}
