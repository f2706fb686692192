#include "KPImagePluginsAside.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "KPAside.h"

namespace {
KPAside aside;
}  // namespace

void KPLoadImagePluginsAside() {
    aside.start([] {
        // Bytes of no format: each plugin is loaded to be asked about them.
        QByteArray bytes("KP");
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader(&buffer).canRead();
    });
}

void KPAwaitImagePlugins() {
    aside.wait();
}
