// The toolbar's two format controls and what they do: the "Size" control
// ("−" and "+", momentary) and the "Font" control ("Sans Serif", "Serif",
// "Mono", select-one), their enabling and selection from the store's settings,
// and the settings a click asks the store for. Plain functions the window
// calls; main thread.
#pragma once

#include <functional>

class KPSegmentedControl;
class KPStore;
class QWidget;

// The two controls as the toolbar shows them, without their actions.
KPSegmentedControl* KPMakeSizeControl(QWidget* parent = nullptr);
KPSegmentedControl* KPMakeFaceControl(QWidget* parent = nullptr);

// Whether the size and face can be changed: the store is loaded and the pad
// is showing.
bool formatIsLive(const KPStore& store, bool onBoard);

// Enables and selects the controls (either may be none): live as above; "−"
// off at the smallest size, "+" at the largest; the face of the store selected.
void syncFormatControls(KPSegmentedControl* sizeControl, KPSegmentedControl* faceControl,
                        const KPStore& store, bool onBoard);

// A click on the size control: segment 0 one size smaller, any other one
// larger, from the store's size; beeps past either end of the table.
void stepSize(int segment, KPStore& store, const std::function<void()>& beep);

// A face chosen: the store's face set to that segment's; segments past the
// last are ignored.
void pickFace(int segment, KPStore& store);
