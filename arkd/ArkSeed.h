// Sample documents stored on a first run: DIR/APP/NAME files become the
// documents NAME of app APP when no document of that name exists yet.
// Called once by main before the server starts.
#pragma once

#include <string>

class ArkStore;

namespace ArkSeed {
// Gives the number of documents stored, or -1 with a message.
int load(const std::string& dir, ArkStore& store, std::string* error);
}  // namespace ArkSeed
