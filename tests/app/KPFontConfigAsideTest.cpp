// Fontconfig's configuration read aside at start is the one Qt's font
// database then lists its fonts from; nothing is read twice.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

#include "KPFontConfigAside.h"

TEST(FontConfigAside, QtTakesTheConfigurationReadAside) {
    KPAwaitFontConfig();  // nothing started: returns at once
    KPLoadFontConfigAside();
    KPLoadFontConfigAside();  // a second call starts no second read
    KPAwaitFontConfig();
    FcConfig* const aside = FcConfigGetCurrent();
    ASSERT_NE(aside, nullptr);
    FcFontSet* const fonts = FcConfigGetFonts(aside, FcSetSystem);
    ASSERT_NE(fonts, nullptr);

    // Every family the configuration holds is one Qt lists, and Qt made no
    // configuration of its own for it.
    const QStringList families = QFontDatabase::families();
    EXPECT_EQ(FcConfigGetCurrent(), aside);
    int seen = 0;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
        ++seen;
        EXPECT_TRUE(families.contains(QString::fromUtf8(reinterpret_cast<char*>(family))))
            << family;
    }
    if (seen == 0) GTEST_SKIP() << "no fonts installed";
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    EXPECT_TRUE(families.contains(QFontInfo(general).family()));
}
