/*
 * Finds the data and resource folders and reads, replaces, removes and creates files through
 * direct POSIX calls. Resource lookup runs from an environment override or the program's own path
 * to a folder beside its bin/, and only then to a named file. Descriptors and temporary files are
 * held by scope-bound owners, so an early return on error also cleans up. Failing system calls go
 * through one helper that turns errno into the caller's message.
 */
#include "KTFiles.h"

#include "KTFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// Where an installed program's resources are, relative to its bin/ folder; the
// build passes the value of its install rules.
#ifndef KT_RESOURCES_FROM_BIN
#define KT_RESOURCES_FROM_BIN "../share/kestrel-notes"
#endif

namespace {

// The error number comes in as an argument, so callers capture errno before building the message
// can change it.
void fail(std::string* error, const char* what, const std::string& path, int err) {
    if (error) *error = std::string(what) + " " + path + ": " + std::strerror(err);
}

// The temporary file of an atomic write: removed when the scope ends unless it
// has been renamed into place.
class TempFile {
  public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

// Works on the text alone: "a/b" gives "a", "/x" gives "/", and a bare "x" gives "." so that the
// result can always be opened or extended as a folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A relative path read from a folder, its leading "../" steps taken, so that
// messages name the plain path.
std::string joined(std::string folder, std::string_view relative) {
    // Each step drops one folder by text: "/opt/app/bin" with "../share/x" becomes "/opt/app",
    // then "/opt/app/share/x". The root stays the root however many steps remain.
    while (relative.substr(0, 3) == "../") {
        folder = folderOf(folder);
        relative.remove_prefix(3);
    }
    return folder == "/" ? "/" + std::string(relative) : folder + "/" + std::string(relative);
}

// An empty HOME counts as unset; the user database is then asked for the folder of the real user
// id.
std::optional<std::string> homeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home);
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

}  // namespace

namespace KTFiles {

std::optional<std::string> appSupportDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (xdg && xdg[0] == '/') return std::string(xdg);
    const auto home = homeDir();
    if (!home) return std::nullopt;
    return *home + "/.local/share";
}

std::optional<std::string> resourceDir() {
    const char* env = std::getenv("KESTREL_RESOURCES");
    if (env && *env) return std::string(env);
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink adds no terminator and cuts a long path without an error, so a result that fills
    // the space offered is treated as unreadable rather than used as a wrong path.
    if (n <= 0 || size_t(n) >= buf.size() - 1) return std::nullopt;
    return resourceDirBeside(folderOf(std::string(buf.data(), size_t(n))));
}

std::string resourceDirBeside(const std::string& binDir) {
    // The install rules give the share folder relative to bin/; the build tree
    // has no share/ folder, so the two layouts never meet.
    const std::string installed = joined(binDir, KT_RESOURCES_FROM_BIN);
    if (isDir(installed)) return installed;
    const std::string built =
        folderOf(binDir) + (folderOf(binDir) == "/" ? "resources" : "/resources");
    if (isDir(built)) return built;
    return installed;
}

std::optional<std::string> resourcePath(const std::string& name, std::string* error) {
    const std::optional<std::string> dir = resourceDir();
    if (!dir) {
        if (error)
            *error = "cannot find the resource " + name + ": the program's own path is unreadable";
        return std::nullopt;
    }
    std::string path = *dir + "/" + name;
    if (!exists(path)) {
        if (error) *error = "cannot find the resource " + path;
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> readAll(const std::string& path, std::string* error) {
    KTFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail(error, "cannot open", path, errno);
        return std::nullopt;
    }
    struct stat st;
    std::string data;
    // The size only saves reallocations. The loop below reads until end of file, so a file that
    // grows meanwhile, or reports size zero, is still read to its end.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(size_t(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t r = ::read(fd.get(), chunk, sizeof chunk);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(error, "cannot read", path, errno);
            return std::nullopt;
        }
        data.append(chunk, size_t(r));
    }
    return data;
}

bool writeAtomic(const std::string& path, std::string_view data, std::string* error) {
    const std::string folder = folderOf(path);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A rename replaces a file in one step only within one file system, hence the temporary file
    // beside the target. For "notes/a.json" the pattern is "notes/.a.json.XXXXXX".
    std::string pattern = folder + "/." + name + ".XXXXXX";
    KTFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        fail(error, "cannot create a file beside", path, errno);
        return false;
    }
    // mkostemp has by now replaced the X's in the pattern with the real name. The guard starts
    // only here because before success there is no file to remove.
    TempFile temp(pattern);
    size_t done = 0;
    // One write may take fewer bytes than asked, so the loop continues from what is done; empty
    // data skips it and leaves an empty file.
    while (done < data.size()) {
        const ssize_t w = ::write(fd.get(), data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(error, "cannot write", temp.path(), errno);
            return false;
        }
        done += size_t(w);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        fail(error, "cannot write", temp.path(), errno);
        return false;
    }
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        fail(error, "cannot replace", path, errno);
        return false;
    }
    temp.keep();
    // Makes the rename itself durable. The new file is in place already, so a
    // folder that cannot be flushed (some file systems refuse) is no failure.
    const KTFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

bool removeFile(const std::string& path, std::string* error) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    fail(error, "cannot remove", path, errno);
    return false;
}

bool makeDirs(const std::string& path, unsigned mode, std::string* error) {
    if (path.empty()) {
        if (error) *error = "cannot create a folder without a name";
        return false;
    }
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 passes over a leading slash, so the root is never created.
        // "/a//b" yields "/a", then "/a/", which is skipped for its trailing slash, then the whole
        // path.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty() || part.back() == '/') continue;
        if (::mkdir(part.c_str(), mode_t(mode)) != 0 && errno != EEXIST) {
            fail(error, "cannot create", part, errno);
            return false;
        }
    }
    // mkdir also reports EEXIST when a plain file has the name, so only this check proves that the
    // path is a folder.
    if (!isDir(path)) {
        fail(error, "cannot create", path, ENOTDIR);
        return false;
    }
    return true;
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace KTFiles
