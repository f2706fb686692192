/*
 * Checks the KTFiles helpers against a real file system: atomic writes, whole-file reads, removal,
 * folder creation, and the lookup of data and resource folders. The fixture gives a test a fresh
 * temporary folder, in which at() builds paths, put() plants files, and names() and modeOf() show
 * what a call left behind. Lookups that depend on the environment run while a ScopedEnv holds the
 * variable. The environment, the file-size limit and signal handling belong to the whole process,
 * so a test that changes them puts them back for the tests after it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "KTFiles.h"

namespace fs = std::filesystem;

namespace {

class KTFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt-files-XXXXXX").string();
        // mkdtemp replaces the X's in place with a unique suffix, so it needs the string's own
        // writable buffer, and pattern then holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw for file-system errors, so a failed
        // cleanup cannot hide the test's own result.
        fs::remove_all(dir_, ec);
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // Lists direct entries only. A set makes the comparison independent of the order in which the
    // file system returns them.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
        return out;
    }
    static void put(const std::string& path, const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller goes on.
        std::ofstream(path, std::ios::binary) << text;
    }
    // The mask drops the file-type bits, so a plain file or a folder compares directly with a mode
    // such as 0600. A path that cannot be examined gives 0.
    static unsigned modeOf(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
    }

    fs::path dir_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // The old value is copied because the setenv below may invalidate the pointer from getenv.
        // had_ keeps an unset variable apart from one set to an empty string.
        if (old) old_ = old;
        had_ = old != nullptr;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST_F(KTFilesTest, WriteAtomicThenReadAllGivesTheBytesBack) {
    // The length is given because the second byte is NUL, which would otherwise end the string
    // after "a".
    const std::string binary("a\0b\xff\n", 5);
    // The second and third rounds replace an existing file. The empty text must read back as an
    // empty string, not as the nullopt of a failed read.
    for (const std::string& data : {std::string("{\"notes\":[]}"), binary, std::string()}) {
        std::string error;
        ASSERT_TRUE(KTFiles::writeAtomic(at("notes.json"), data, &error)) << error;
        EXPECT_EQ(KTFiles::readAll(at("notes.json")), data);
    }
    EXPECT_EQ(names(), std::set<std::string>{"notes.json"});  // no temporary left behind
    EXPECT_EQ(modeOf(at("notes.json")), 0600u);
}

TEST_F(KTFilesTest, WriteAtomicIntoAMissingFolderFailsAndCreatesNothing) {
    std::string error;
    EXPECT_FALSE(KTFiles::writeAtomic(at("missing/notes.json"), "x", &error));
    EXPECT_NE(error.find("missing/notes.json"), std::string::npos) << error;
    EXPECT_TRUE(names().empty());
}

TEST_F(KTFilesTest, WriteThatFailsHalfwayLeavesTheOldFileWhole) {
    put(at("pending.json"), "old contents");
    // A file-size limit makes the write of the temporary file stop partway
    // (EFBIG), as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG
    // instead.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down; the hard limit stays, so the saved value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // 1 << 20 is 1048576 bytes, far over the 4096 allowed, so the write cannot finish. Limit and
    // handler are restored before the checks below.
    const bool written =
        KTFiles::writeAtomic(at("pending.json"), std::string(1 << 20, 'n'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(KTFiles::readAll(at("pending.json")), "old contents");
    EXPECT_EQ(names(), std::set<std::string>{"pending.json"});
}

TEST_F(KTFilesTest, WriteOverAFolderFailsAndRemovesTheTemporary) {
    fs::create_directory(at("boards.json"));
    put(at("boards.json/inside"), "kept");
    EXPECT_FALSE(KTFiles::writeAtomic(at("boards.json"), "new"));
    EXPECT_EQ(KTFiles::readAll(at("boards.json/inside")), "kept");
    EXPECT_EQ(names(), std::set<std::string>{"boards.json"});
}

TEST_F(KTFilesTest, ReadAllFailsForMissingFilesAndFolders) {
    std::string error;
    EXPECT_EQ(KTFiles::readAll(at("nothing.json"), &error), std::nullopt);
    EXPECT_NE(error.find("nothing.json"), std::string::npos) << error;
    error.clear();
    // On Linux a folder can be opened for reading and fails only when read, so this covers a later
    // failure than the missing file above.
    EXPECT_EQ(KTFiles::readAll(dir_.string(), &error), std::nullopt);
    EXPECT_FALSE(error.empty());
}

TEST_F(KTFilesTest, RemoveFileCountsAMissingFileAsRemoved) {
    put(at("pending.json"), "x");
    EXPECT_TRUE(KTFiles::removeFile(at("pending.json")));
    EXPECT_FALSE(KTFiles::exists(at("pending.json")));
    EXPECT_TRUE(KTFiles::removeFile(at("pending.json")));
    fs::create_directory(at("folder"));
    std::string error;
    EXPECT_FALSE(KTFiles::removeFile(at("folder"), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(KTFilesTest, MakeDirsCreatesPrivateFoldersAndLeavesOthersAlone) {
    ::mkdir(at("existing").c_str(), 0755);
    ::chmod(at("existing").c_str(), 0755);
    // The umask can cut the mode given to mkdir, so the chmod above sets 0755 exactly. Two levels
    // are missing here, which shows that the new folder in the middle gets the private mode too.
    const std::string deep = at("existing/Kestrel Notes/host_7777");
    ASSERT_TRUE(KTFiles::makeDirs(deep));
    EXPECT_EQ(modeOf(at("existing")), 0755u);
    EXPECT_EQ(modeOf(at("existing/Kestrel Notes")), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_TRUE(KTFiles::makeDirs(deep));  // already there
    EXPECT_TRUE(KTFiles::makeDirs(deep + "/"));

    put(at("file"), "x");
    std::string error;
    // Here a plain file stands where a parent folder is needed; below, the target itself is a
    // file, which must not count as "already there".
    EXPECT_FALSE(KTFiles::makeDirs(at("file/sub"), 0700, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(KTFiles::makeDirs(at("file")));
    EXPECT_FALSE(KTFiles::makeDirs(""));
}

TEST_F(KTFilesTest, AppSupportDirFollowsXdgDataHome) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(KTFiles::appSupportDir(), "/srv/data");
    }
    ScopedEnv home("HOME", "/home/someone");
    {
        // A relative path in this variable is ignored, and the lookup falls back to HOME just as
        // it does when the variable is unset.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(KTFiles::appSupportDir(), "/home/someone/.local/share");
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(KTFiles::appSupportDir(), "/home/someone/.local/share");
}

TEST_F(KTFilesTest, ResourceDirIsBesideTheProgramOrFromTheEnvironment) {
    {
        ScopedEnv env("KESTREL_RESOURCES", "/opt/kestrel/resources");
        EXPECT_EQ(KTFiles::resourceDir(), "/opt/kestrel/resources");
    }
    ScopedEnv env("KESTREL_RESOURCES", nullptr);
    const auto dir = KTFiles::resourceDir();
    ASSERT_TRUE(dir);
    // The build puts this program in <build>/bin and makes <build>/resources.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // The first parent_path drops the program's name and the second drops bin, so /b/bin/test
    // leads to /b/resources.
    EXPECT_EQ(fs::path(*dir), exe.parent_path().parent_path() / "resources");
    EXPECT_TRUE(fs::is_directory(*dir)) << *dir;
}

// An installed program reads its own prefix's share folder, a built one the
// resources beside bin/; the installed place wins where both exist, and is
// named when neither does.
TEST_F(KTFilesTest, ResourceDirFollowsTheProgramsOwnLayout) {
    const std::string prefix = at("prefix"), build = at("build");
    ASSERT_TRUE(KTFiles::makeDirs(prefix + "/bin"));
    ASSERT_TRUE(KTFiles::makeDirs(build + "/bin"));
    EXPECT_EQ(KTFiles::resourceDirBeside(prefix + "/bin"), prefix + "/share/kestrel-notes")
        << "nothing there yet: the installed place is named";

    ASSERT_TRUE(KTFiles::makeDirs(build + "/resources"));
    EXPECT_EQ(KTFiles::resourceDirBeside(build + "/bin"), build + "/resources");

    // Now the prefix holds both candidates, so the result depends on precedence alone.
    ASSERT_TRUE(KTFiles::makeDirs(prefix + "/share/kestrel-notes"));
    ASSERT_TRUE(KTFiles::makeDirs(prefix + "/resources"));
    EXPECT_EQ(KTFiles::resourceDirBeside(prefix + "/bin"), prefix + "/share/kestrel-notes");
}

TEST_F(KTFilesTest, ResourcePathNamesTheFileItCannotFind) {
    ScopedEnv env("KESTREL_RESOURCES", dir_.c_str());
    put(at("cork.png"), "png");
    std::string error;
    EXPECT_EQ(KTFiles::resourcePath("cork.png", &error), at("cork.png"));
    EXPECT_EQ(KTFiles::resourcePath("grain.png", &error), std::nullopt);
    // The message carries the full path that was tried, not just the name passed in.
    EXPECT_EQ(error, "cannot find the resource " + at("grain.png"));
}

}  // namespace
