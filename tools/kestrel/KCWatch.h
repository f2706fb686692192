// What `kestrel watch` prints: the notes and boards that changed since the
// last look, and the connection and status text when they changed. Keeps the
// last version it printed of every record. Owned by the watch command; main
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class KPStore;

class KCWatch {
  public:
    // One line per note or board that appeared, changed or went away since the
    // last call: "note", "gone", "board" or "board-gone", then its fields.
    std::vector<std::string> changes(const KPStore& store);
    // "state", live or offline, and the status text, when either changed since
    // the last line given.
    std::optional<std::string> state(const KPStore& store);

    // A record as last printed: its line, and what else tells a change apart.
    struct Shown {
        std::string line;
        int64_t updated = 0;
        bool operator==(const Shown&) const = default;
    };

  private:
    std::map<std::string, Shown> notes_;   // by id
    std::map<std::string, Shown> boards_;  // by id
    std::optional<std::string> state_;
};
