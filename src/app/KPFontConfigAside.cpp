#include "KPFontConfigAside.h"

#include <fontconfig/fontconfig.h>

#include "KPAside.h"

namespace {
KPAside aside;
}  // namespace

void KPLoadFontConfigAside() {
    // Qt's font database takes fontconfig's current configuration, which
    // FcInit makes once for the process.
    aside.start([] { FcInit(); });
}

void KPAwaitFontConfig() {
    aside.wait();
}
