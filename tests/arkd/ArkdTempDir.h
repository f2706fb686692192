// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. Owned by one test, on its thread.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ArkdTempDir {
  public:
    ArkdTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "arkd-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ArkdTempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ArkdTempDir(const ArkdTempDir&) = delete;
    ArkdTempDir& operator=(const ArkdTempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
