/*
 * Maps a whole regular file read-only and owns the mapping until destruction or reassignment.
 * Opening gives either an object or nullopt with a message. A move takes the pointer and size and
 * leaves the source empty, so one object alone unmaps the range.
 */
#include "KTMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

std::optional<KTMappedFile> KTMappedFile::open(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
        ::close(fd);
        if (error) *error = "cannot map " + path + ": not a regular file";
        return std::nullopt;
    }
    // mmap rejects a zero length, so an empty file succeeds as a null pointer with size 0, which
    // unmap skips.
    if (st.st_size == 0) {
        ::close(fd);
        return KTMappedFile(nullptr, 0);
    }
    void* data = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may overwrite errno.
    const int mapErr = errno;
    ::close(fd);  // the mapping keeps the file open
    if (data == MAP_FAILED) {
        if (error) *error = "cannot map " + path + ": " + std::strerror(mapErr);
        return std::nullopt;
    }
    return KTMappedFile(data, size_t(st.st_size));
}

KTMappedFile::KTMappedFile(KTMappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

KTMappedFile& KTMappedFile::operator=(KTMappedFile&& other) noexcept {
    // Without this check a self-move would unmap the range it is meant to keep.
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

KTMappedFile::~KTMappedFile() {
    unmap();
}

void KTMappedFile::unmap() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}
