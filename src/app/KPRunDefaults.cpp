#include "KPRunDefaults.h"

#include "KTQtDefaults.h"

void KPRunDefaults::setForRun(const std::string& key, const std::string& text) {
    run_[key] = KTQtDefaults::decode(text);
}

KTValue KPRunDefaults::get(std::string_view key) const {
    const auto it = run_.find(key);
    if (it != run_.end()) return it->second;
    return saved_.get(key);
}
