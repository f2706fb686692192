// Opening the user-defaults file at start. A file that does not parse would
// otherwise be read in part and never written again; it is moved aside, with
// a line in the log, so the program starts from the defaults and saves afresh.
// Main thread, once per run.
#pragma once

#include <memory>
#include <string>

#include "KTDefaults.h"

// The defaults kept in the settings file at `path`. When the file does not
// parse it is renamed to path + ".broken-" + a UTC time stamp first; when even
// that fails, the run keeps its defaults in memory and leaves the file alone.
std::unique_ptr<KTDefaults> KPOpenDefaults(const std::string& path);
