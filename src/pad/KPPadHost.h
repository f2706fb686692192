// What the pad asks of its host, the window controller: turning to the next
// or previous note, and recolouring the shown note. Implemented by the window;
// main thread only.
#pragma once

#include <string>

class KPPadHost {
  public:
    virtual ~KPPadHost() = default;

    // The folded corner was clicked: +1 for the next note, -1 for the previous.
    virtual void padTurn(int by) = 0;
    // A swatch was clicked: one of the names of KPTintNames.
    virtual void padPickTint(const std::string& name) = 0;
};
