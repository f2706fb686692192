// User defaults held in memory only, for tests and for runs that must leave no
// settings behind. Main thread only, like every KTDefaults.
#pragma once

#include <map>
#include <string>

#include "KTDefaults.h"

class KTMemoryDefaults : public KTDefaults {
  public:
    KTValue get(std::string_view key) const override;
    bool set(std::string_view key, const KTValue& value) override;
    void remove(std::string_view key) override;
    bool sync() override { return true; }

  private:
    std::map<std::string, KTValue, std::less<>> values_;
};
