// The toolbar's size and face controls against a store whose settings were
// read: their segments, enabling and selection, real clicks and key presses,
// the steps through the size table with beeps past its ends, and the faces.
#include <QTest>
#include <QToolButton>

#include "KPFormatControls.h"
#include "KPSegmentedControl.h"
#include "KPStoreProbe.h"

class FormatControls : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        probe->settingsLoaded() = true;
        probe->loaded() = true;
        size = KPMakeSizeControl(&host);
        face = KPMakeFaceControl(&host);
        size->setAction([this](int s) { stepSize(s, *store, [this] { ++beeps; }); });
        face->setAction([this](int s) { pickFace(s, *store); });
        host.show();
    }
    // Enabling of the size control and its two segments, as "1" and "0".
    std::string sizeState() const {
        return std::string(size->isEnabled() ? "1" : "0") +
               (size->isSegmentEnabled(0) ? "1" : "0") + (size->isSegmentEnabled(1) ? "1" : "0");
    }
    // Settings as another client or an older version may have stored them.
    void settings(int size, const char* face = nullptr) {
        store->settings()->clear();
        if (size) store->setFontSize(size);
        if (face) store->setFontFace(face);
    }

    QWidget host;
    KPSegmentedControl* size = nullptr;
    KPSegmentedControl* face = nullptr;
    int beeps = 0;
};

TEST_F(FormatControls, Segments) {
    ASSERT_EQ(size->segmentCount(), 2);
    EXPECT_EQ(size->segment(0)->text(), "\u2212");
    EXPECT_EQ(size->segment(1)->text(), "+");
    EXPECT_EQ(size->segment(0)->toolTip(), "Smaller text");
    EXPECT_EQ(size->segment(1)->accessibleName(), "Larger text");
    EXPECT_EQ(size->segment(0)->width(), 26);
    ASSERT_EQ(face->segmentCount(), 3);
    EXPECT_EQ(face->segment(0)->text(), "Sans Serif");
    EXPECT_EQ(face->segment(2)->text(), "Mono");
    EXPECT_TRUE(face->segment(0)->toolTip().isEmpty());
}

TEST_F(FormatControls, EnablingFollowsTheStoreAndThePad) {
    const struct {
        int stored;              // the size in the settings
        const char* storedFace;  // the face in the settings
        bool loaded, onBoard;
        const char* sizeState;  // control, "−", "+" enabled
        int selected;           // face segment
    } cases[] = {
        {12, "sans", true, false, "111", 0},
        {10, "serif", true, false, "101", 1},
        {24, "mono", true, false, "110", 2},
        {13, "fantasy", true, false, "111", 0},
        {0, nullptr, true, false, "111", 0},
        {12, nullptr, true, true, "000", 0},    // the corkboard shows
        {12, nullptr, false, false, "000", 0},  // not loaded yet
    };
    for (const auto& c : cases) {
        settings(c.stored, c.storedFace);
        probe->loaded() = c.loaded;
        syncFormatControls(size, face, *store, c.onBoard);
        EXPECT_EQ(sizeState(), c.sizeState) << c.stored << c.loaded << c.onBoard;
        EXPECT_EQ(face->isEnabled(), c.loaded && !c.onBoard) << c.stored;
        EXPECT_EQ(face->selectedSegment(), c.selected) << c.stored;
    }
}

TEST_F(FormatControls, ClicksStepThroughTheSizes) {
    settings(13);  // not in the table: counted as 12
    QTest::mouseClick(size->segment(0), Qt::LeftButton);
    EXPECT_EQ(store->fontSize(), 11);
    EXPECT_EQ(size->selectedSegment(), -1);  // momentary
    settings(13);
    QTest::mouseClick(size->segment(1), Qt::LeftButton);
    EXPECT_EQ(store->fontSize(), 14);
    QTest::keyClick(size->segment(1), Qt::Key_Space);
    EXPECT_EQ(store->fontSize(), 16);
    EXPECT_EQ(beeps, 0);
}

TEST_F(FormatControls, PastEitherEndOnlyBeeps) {
    settings(10);
    stepSize(0, *store, [this] { ++beeps; });
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(store->fontSize(), 10);
    settings(24);
    stepSize(1, *store, [this] { ++beeps; });
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(store->fontSize(), 24);
    stepSize(0, *store, [this] { ++beeps; });
    EXPECT_EQ(store->fontSize(), 20);
}

TEST_F(FormatControls, FacesPickedByClickOrKey) {
    QTest::mouseClick(face->segment(2), Qt::LeftButton);
    EXPECT_EQ(store->fontFace(), "mono");
    EXPECT_EQ(face->selectedSegment(), 2);
    QTest::keyClick(face->segment(1), Qt::Key_Space);
    EXPECT_EQ(store->fontFace(), "serif");
    EXPECT_EQ(face->selectedSegment(), 1);
    pickFace(3, *store);
    pickFace(-1, *store);
    EXPECT_EQ(store->fontFace(), "serif");
    // Another client's change arrives: the selection follows the store.
    settings(0, "sans");
    syncFormatControls(nullptr, face, *store, false);
    EXPECT_EQ(face->selectedSegment(), 0);
}
