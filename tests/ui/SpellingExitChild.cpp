// A program that ends its application while the shared dictionary loads
// aside: by the time the application object is gone, the load has finished,
// so the exit that follows cannot tear the dictionary's library down under it.
#include <QCoreApplication>
#include <cstdio>

#include "KTSpelling.h"

int main(int argc, char** argv) {
    {
        QCoreApplication app(argc, argv);
        KTSpelling::prepareShared();
    }
    if (!KTSpelling::sharedIfMade()) {
        std::fputs("the dictionary was still loading after the application ended\n", stderr);
        return 1;
    }
    return 0;
}
