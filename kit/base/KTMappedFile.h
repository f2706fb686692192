// A whole file mapped read-only into memory, for large files read in place
// (the emoji pack). Owned by whoever opened it; the mapping ends with the
// object. Move-only; its bytes may be read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class KTMappedFile {
  public:
    // Maps the whole file; an empty file gives an empty mapping. None when the
    // path is not a readable regular file.
    static std::optional<KTMappedFile> open(const std::string& path, std::string* error = nullptr);

    KTMappedFile(KTMappedFile&& other) noexcept;
    KTMappedFile& operator=(KTMappedFile&& other) noexcept;
    KTMappedFile(const KTMappedFile&) = delete;
    KTMappedFile& operator=(const KTMappedFile&) = delete;
    ~KTMappedFile();

    const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
    size_t size() const { return size_; }
    std::string_view view() const {
        return size_ ? std::string_view(static_cast<const char*>(data_), size_)
                     : std::string_view();
    }

  private:
    KTMappedFile(void* data, size_t size) : data_(data), size_(size) {}
    void unmap();

    void* data_ = nullptr;  // null for an empty file
    size_t size_ = 0;
};
