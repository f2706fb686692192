// User defaults kept in an INI file through QSettings, by default
// "$XDG_CONFIG_HOME/Kestrel Notes/Kestrel Notes.conf" (~/.config when unset).
// The application owns one for its whole run; main thread only.
// INI text has no kinds, so values are written as text that reads back as the
// same kind: true/false, 12, 0.25 or 60.0, and strings as they are, quoted
// only when they would otherwise read as one of those.
#pragma once

#include <memory>
#include <string>

#include "KTDefaults.h"

class QSettings;

class KTQtDefaults : public KTDefaults {
  public:
    explicit KTQtDefaults(const std::string& path = defaultPath());
    ~KTQtDefaults() override;  // writes what is pending
    KTQtDefaults(const KTQtDefaults&) = delete;
    KTQtDefaults& operator=(const KTQtDefaults&) = delete;

    KTValue get(std::string_view key) const override;
    bool set(std::string_view key, const KTValue& value) override;
    void remove(std::string_view key) override;
    bool sync() override;

    const std::string& path() const { return path_; }
    static std::string defaultPath();
    // The folder the settings of this run live under ($XDG_CONFIG_HOME, else
    // ~/.config), and the one of the user's own profile (~/.config).
    static std::string configFolder();
    static std::string userConfigFolder();

    // The text a value is written as, and the value a text reads back as.
    static std::string encode(const KTValue& value);
    static KTValue decode(std::string_view text);

  private:
    std::string path_;
    std::unique_ptr<QSettings> settings_;
};
