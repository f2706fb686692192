/*
 * Builds the two format controls and ties them to the store's size and face. Clicks go one way,
 * through stepSize and pickFace into the store; syncFormatControls goes the other, reading the
 * store back into the controls. Nothing here calls sync after a change, so that is left to the
 * caller.
 */
#include "KPFormatControls.h"

#include "KPFormat.h"
#include "KPSegmentedControl.h"
#include "KPStore.h"

KPSegmentedControl* KPMakeSizeControl(QWidget* parent) {
    auto* c = new KPSegmentedControl({QStringLiteral("\u2212"), QStringLiteral("+")},
                                     KPSegmentedControl::Tracking::Momentary, parent);
    c->setSegmentWidth(0, 26);
    c->setSegmentWidth(1, 26);
    c->setSegmentToolTip(0, QStringLiteral("Smaller text"));
    c->setSegmentToolTip(1, QStringLiteral("Larger text"));
    c->setAccessibleName(QStringLiteral("Size"));
    c->adjustSize();
    return c;
}

KPSegmentedControl* KPMakeFaceControl(QWidget* parent) {
    QStringList labels;
    for (const char* name : KPFormat::names) labels << QString::fromUtf8(name);
    auto* c = new KPSegmentedControl(labels, KPSegmentedControl::Tracking::SelectOne, parent);
    c->setAccessibleName(QStringLiteral("Font"));
    c->adjustSize();
    return c;
}

bool formatIsLive(const KPStore& store, bool onBoard) {
    return store.isLoaded() && !onBoard;
}

void syncFormatControls(KPSegmentedControl* sizeControl, KPSegmentedControl* faceControl,
                        const KPStore& store, bool onBoard) {
    const bool live = formatIsLive(store, onBoard);
    if (sizeControl) {
        const int i = KPFormat::sizeIndex(store.fontSize());
        sizeControl->setEnabled(live);
        // Each end of the table switches off its own segment: at size 10 the index is 0 and "−" is
        // off, at 24 it is 7 and "+" is off.
        sizeControl->setSegmentEnabled(0, live && i > 0);
        sizeControl->setSegmentEnabled(1, live && i < int(KPFormat::SIZES.size()) - 1);
    }
    if (faceControl) {
        faceControl->setEnabled(live);
        // The store's face is selected even while the control is disabled.
        faceControl->setSelectedSegment(KPFormat::faceIndex(store.fontFace()));
    }
}

void stepSize(int segment, KPStore& store, const std::function<void()>& beep) {
    // A size outside the table steps from index 2: from 13, "+" gives 14 and "−" gives 11.
    const int to = KPFormat::sizeIndex(store.fontSize()) + (segment == 0 ? -1 : 1);
    if (to < 0 || to >= int(KPFormat::SIZES.size())) {
        if (beep) beep();
        return;
    }
    store.setFontSize(KPFormat::SIZES[size_t(to)].size);
}

void pickFace(int segment, KPStore& store) {
    if (segment < 0 || segment >= int(KPFormat::FACES.size())) return;
    store.setFontFace(KPFormat::FACES[size_t(segment)]);
}
