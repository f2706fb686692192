#include "KPFontConfigAside.h"

#include <fontconfig/fontconfig.h>

#include <future>
#include <mutex>

namespace {

std::mutex asideMutex;
std::future<void> aside;

}  // namespace

void KPLoadFontConfigAside() {
    std::lock_guard<std::mutex> lock(asideMutex);
    if (aside.valid()) return;
    // Qt's font database takes fontconfig's current configuration, which
    // FcInit makes once for the process.
    aside = std::async(std::launch::async, [] { FcInit(); });
}

void KPAwaitFontConfig() {
    std::lock_guard<std::mutex> lock(asideMutex);
    if (aside.valid()) aside.wait();
}
