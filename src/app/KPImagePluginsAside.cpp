#include "KPImagePluginsAside.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <future>
#include <mutex>

namespace {

std::mutex asideMutex;
std::future<void> aside;

}  // namespace

void KPLoadImagePluginsAside() {
    std::lock_guard<std::mutex> lock(asideMutex);
    if (aside.valid()) return;
    aside = std::async(std::launch::async, [] {
        // Bytes of no format: each plugin is loaded to be asked about them.
        QByteArray bytes("KP");
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader(&buffer).canRead();
    });
}

void KPAwaitImagePlugins() {
    std::lock_guard<std::mutex> lock(asideMutex);
    if (aside.valid()) aside.wait();
}
