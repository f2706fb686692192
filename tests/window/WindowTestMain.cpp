// The main of the window tests: a QApplication on the offscreen platform, and
// an empty resource folder, so that nothing drawn depends on the build's pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir empty;
    setenv("KESTREL_RESOURCES", empty.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
