// The image format plugins loaded aside serve the main thread: their
// instances belong to it, and pictures of their formats read there.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPluginLoader>
#include <QThread>

#include "KPImagePluginsAside.h"

TEST(ImagePluginsAside, LoadedAsideTheyServeTheMainThread) {
    KPAwaitImagePlugins();  // nothing started: returns at once
    KPLoadImagePluginsAside();
    KPLoadImagePluginsAside();  // a second call starts no second load
    KPAwaitImagePlugins();

    int plugins = 0;
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        const QDir formats(folder + "/imageformats");
        for (const QString& file : formats.entryList({"*.so"}, QDir::Files)) {
            QPluginLoader loader(formats.filePath(file));
            QObject* plugin = loader.instance();
            if (!plugin) continue;
            ++plugins;
            EXPECT_EQ(plugin->thread(), QThread::currentThread()) << file.toStdString();
        }
    }
    if (plugins == 0) GTEST_SKIP() << "no image format plugins installed";

    // A picture in a plugin's format (not one built into Qt) is read here.
    for (const char* name : {"gif", "jpeg", "ico"}) {
        const QByteArray format(name);
        if (!QImageWriter::supportedImageFormats().contains(format) &&
            !QImageReader::supportedImageFormats().contains(format))
            continue;
        QImage red(4, 4, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        if (!red.save(&out, format.constData())) continue;  // read-only format
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        QImageReader reader(&in);
        EXPECT_EQ(reader.format(), format);
        EXPECT_EQ(reader.read().size(), QSize(4, 4)) << format.constData();
    }
}
