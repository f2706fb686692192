// The main of the board and pad tests: a QApplication on the offscreen platform, and
// a resource folder that is either the build's own or empty, so that drawn
// colours are flat and exact.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef KT_TEST_RESOURCES
    setenv("KESTREL_RESOURCES", KT_TEST_RESOURCES, 1);
#else
    QTemporaryDir empty;
    setenv("KESTREL_RESOURCES", empty.path().toLocal8Bit().constData(), 1);
#endif
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
