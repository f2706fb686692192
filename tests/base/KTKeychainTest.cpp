#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KTMemoryKeychain.h"
#include "KTSecretKeychain.h"
#include "KTUtil.h"

namespace {

// A service name of its own for each run, so a real keyring is never polluted.
std::string uniqueService() {
    uint8_t bytes[8];
    char hex[17];
    EXPECT_EQ(kt_random(bytes, sizeof bytes), 0);
    kt_hex(bytes, sizeof bytes, hex);
    return std::string("Kestrel Notes test ") + hex;
}

// The made-up secrets of one run.
std::string madeUpSecret(const char* tag) {
    return std::string(tag) + "-" + uniqueService();
}

// The behaviour every keychain shares: one secret per (service, account).
void checkContract(KTKeychain& keychain, const std::string& service) {
    const std::string first = madeUpSecret("first");
    const std::string second = madeUpSecret("second \u00e9\U0001F511");
    std::string error;

    EXPECT_EQ(keychain.find(service, "ark token", &error), std::nullopt);
    EXPECT_EQ(error, "") << "a missing item is no failure";
    EXPECT_FALSE(keychain.replace(service, "ark token", first));
    EXPECT_FALSE(keychain.remove(service, "ark token"));

    ASSERT_TRUE(keychain.add(service, "ark token", first, &error)) << error;
    EXPECT_EQ(keychain.find(service, "ark token"), first);
    EXPECT_FALSE(keychain.add(service, "ark token", second));  // one item per pair
    EXPECT_EQ(keychain.find(service, "ark token"), first);

    // Other pairs are other items.
    EXPECT_EQ(keychain.find(service, "other account"), std::nullopt);
    EXPECT_EQ(keychain.find(service + " other", "ark token"), std::nullopt);
    ASSERT_TRUE(keychain.add(service, "other account", second));

    ASSERT_TRUE(keychain.replace(service, "ark token", second, &error)) << error;
    EXPECT_EQ(keychain.find(service, "ark token"), second);
    EXPECT_EQ(keychain.find(service, "other account"), second);

    EXPECT_TRUE(keychain.remove(service, "ark token"));
    EXPECT_EQ(keychain.find(service, "ark token"), std::nullopt);
    EXPECT_EQ(keychain.find(service, "other account"), second);
    EXPECT_TRUE(keychain.remove(service, "other account"));
    EXPECT_FALSE(keychain.remove(service, "other account"));
}

TEST(KTKeychainTest, MemoryKeychainKeepsOneSecretPerPair) {
    KTMemoryKeychain keychain;
    checkContract(keychain, uniqueService());
    EXPECT_EQ(keychain.size(), 0u);
}

class KTSecretKeychainTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus, so no Secret Service to test against "
                            "(scripts/with-session provides one)";
    }
    void TearDown() override {
        // Leaves nothing behind even when a check failed halfway.
        KTSecretKeychain keychain;
        keychain.remove(service_, "ark token");
        keychain.remove(service_, "other account");
    }
    const std::string service_ = uniqueService();
};

TEST_F(KTSecretKeychainTest, RoundTripThroughTheKeyring) {
    KTSecretKeychain keychain;
    checkContract(keychain, service_);
}

TEST_F(KTSecretKeychainTest, ItemsLiveInTheServiceNotInTheObject) {
    const std::string secret = madeUpSecret("token");
    std::string error;
    ASSERT_TRUE(KTSecretKeychain().add(service_, "ark token", secret, &error)) << error;
    EXPECT_EQ(KTKeychain::system()->find(service_, "ark token", &error), secret) << error;
    EXPECT_TRUE(KTKeychain::system()->remove(service_, "ark token"));
    EXPECT_EQ(KTSecretKeychain().find(service_, "ark token"), std::nullopt);
}

// In a child process: a bus socket at path that accepts connections but never
// says a word, made the session bus. Returns the listening socket.
int muteBus(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
        std::_Exit(2);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    return fd;
}

// A path for a test's bus socket, named after the test and this process.
std::string busPath(const char* tag) {
    return (std::filesystem::temp_directory_path() /
            (std::string(tag) + "-" + std::to_string(::getpid())))
        .string();
}

bool libsecretLoaded() {
    return dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

// Runs in a child process. Every call must come back on its own from a mute
// service, empty-handed, with a message.
[[noreturn]] void askAMuteService(const std::string& path) {
    muteBus(path);
    KTSecretKeychain keychain(300);
    std::string findError, addError;
    const bool empty = !keychain.find("Kestrel Notes", "ark token", &findError);
    const bool refused = !keychain.add("Kestrel Notes", "ark token", "x", &addError);
    ::unlink(path.c_str());
    std::_Exit(empty && refused && !findError.empty() && !addError.empty() ? 0 : 1);
}

// Runs in a child process, where nothing has used the keychain yet.
[[noreturn]] void openLibsecretAtTheFirstCall() {
    const bool atStart = libsecretLoaded();
    KTSecretKeychain keychain(300);
    const bool made = libsecretLoaded();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kt-no-bus", 1);
    std::string error;
    const bool empty = !keychain.find("Kestrel Notes", "ark token", &error);
    std::_Exit(!atStart && !made && libsecretLoaded() && empty && !error.empty() ? 0 : 1);
}

// Runs in a child process. Opening the library aside must not so much as
// connect to the (mute) bus.
[[noreturn]] void openLibsecretAside(const std::string& path) {
    const int fd = muteBus(path);
    const bool atStart = libsecretLoaded();
    const bool opened = KTSecretKeychain::openAside().get();
    const bool connected = ::accept(fd, nullptr, nullptr) >= 0;
    ::unlink(path.c_str());
    std::_Exit(!atStart && opened && libsecretLoaded() && !connected ? 0 : 1);
}

TEST(KTKeychainTest, LibsecretOpenedAsideAsksNothingOfTheService) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openLibsecretAside(busPath("kt-aside-bus")), testing::ExitedWithCode(0), "");
}

TEST(KTKeychainTest, LibsecretIsOpenedAtTheFirstCallNotAtStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openLibsecretAtTheFirstCall(), testing::ExitedWithCode(0), "");
}

TEST(KTKeychainTest, ASecretServiceThatNeverAnswersReadsAsEmpty) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(askAMuteService(busPath("kt-mute-bus")), testing::ExitedWithCode(0), "");
}

}  // namespace
