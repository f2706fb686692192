// User defaults with values for this run laid over the saved ones, as the
// command line's --default gives them. Reads see a run value first; writes go
// to the saved defaults and never touch or save a run value, so a key given
// on the command line keeps reading as given for the whole run. Owned by the
// program's main; main thread only.
#pragma once

#include <map>
#include <string>

#include "KTDefaults.h"

class KPRunDefaults : public KTDefaults {
  public:
    // `saved` outlives this object.
    explicit KPRunDefaults(KTDefaults& saved) : saved_(saved) {}

    // Lays a value over the key for this run. The text reads back with the kind
    // it looks like (true/false, whole numbers, decimals, else a string), as
    // values in the settings file do.
    void setForRun(const std::string& key, const std::string& text);

    KTValue get(std::string_view key) const override;
    // Writing back the value a key already reads for this run (a client that
    // stores what it read, normalised) writes nothing: the run value is not
    // saved that way either. For an empty run value, removing is that write.
    bool set(std::string_view key, const KTValue& value) override;
    void remove(std::string_view key) override;
    bool sync() override { return saved_.sync(); }

  private:
    KTDefaults& saved_;
    std::map<std::string, KTValue, std::less<>> run_;
};
