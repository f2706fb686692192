/*
 * get, set and remove each look in run_ before deciding whether saved_ is reached.
 */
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

bool KPRunDefaults::set(std::string_view key, const KTValue& value) {
    const auto it = run_.find(key);
    // With a run value of 5, setting 5 reports success unsaved; setting 6 goes to saved_, yet get
    // still returns 5.
    if (it != run_.end() && it->second == value) return true;
    return saved_.set(key, value);
}

void KPRunDefaults::remove(std::string_view key) {
    const auto it = run_.find(key);
    if (it != run_.end() && it->second == KTValue(std::string())) return;
    saved_.remove(key);
}
