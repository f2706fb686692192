// The token's keychain item per profile: the user's own settings folder keeps
// the item it always had, any other folder (another XDG_CONFIG_HOME) has one
// of its own, in memory and in the desktop's Secret Service.
#include "KPStoreProbe.h"
#include "KTQtDefaults.h"
#include "KTSecretKeychain.h"

namespace {

// Sets (or, with none, unsets) an environment variable until the end of the scope.
class EnvVar {
  public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(KPArkProfile, TheUsersOwnFolderKeepsTheAccountAnyOtherHasItsOwn) {
    const struct {
        const char* config;
        const char* expected;
    } cases[] = {
        {"/home/u/.config", "ark token"},
        {"/home/u/.config/", "ark token"},
        {"/home/u/./.config", "ark token"},
        {"/home/u/x/../.config", "ark token"},
        {"/home/u/demo/config", "ark token (/home/u/demo/config)"},
        {"/home/u/demo/config//", "ark token (/home/u/demo/config)"},
        {"/home/other/.config", "ark token (/home/other/.config)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KPArk::accountFor(c.config, "/home/u/.config"), c.expected) << c.config;
}

TEST(KPArkProfile, TheAccountFollowsTheEnvironmentAsTheSettingsDo) {
    const EnvVar home("HOME", "/tmp/kestrel-home");
    {
        const EnvVar config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(KPArk::profileAccount(), "ark token");
    }
    {
        const EnvVar config("XDG_CONFIG_HOME", "/tmp/kestrel-home/.config");
        EXPECT_EQ(KPArk::profileAccount(), "ark token");
    }
    {
        const EnvVar config("XDG_CONFIG_HOME", "/tmp/kestrel-demo/config");
        EXPECT_EQ(KPArk::profileAccount(), "ark token (/tmp/kestrel-demo/config)");
        // The settings file of that run lives in the same folder.
        EXPECT_EQ(KTQtDefaults::defaultPath(),
                  "/tmp/kestrel-demo/config/Kestrel Notes/Kestrel Notes.conf");
    }
}

TEST(KPArkProfile, AProfileNeitherReadsNorReplacesTheUsersTokenInTheSecretService) {
    if (!std::getenv("KT_IN_SESSION") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the private keyring of scripts/with-session";
    KTSecretKeychain keychain;
    KTMemoryDefaults defaults;
    const std::string service(KPArk::kService), user(KPArk::kAccount);
    const std::string profile = KPArk::accountFor("/tmp/kestrel-demo/config", "/root/.config");
    std::string error;
    const auto before = keychain.find(service, user, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(keychain.find(service, profile));

    KPArk(defaults, keychain).setToken("the user's token");
    KPArk(defaults, keychain, nullptr, profile).setToken("the demo's token");
    EXPECT_EQ(keychain.find(service, user), "the user's token");
    EXPECT_EQ(keychain.find(service, profile), "the demo's token");
    EXPECT_EQ(*KPArk(defaults, keychain).token(), "the user's token");
    EXPECT_EQ(*KPArk(defaults, keychain, nullptr, profile).token(), "the demo's token");

    // Clearing the profile's token leaves the user's; a profile without one finds none.
    KPArk(defaults, keychain, nullptr, profile).setToken("");
    EXPECT_FALSE(keychain.find(service, profile));
    EXPECT_FALSE(KPArk(defaults, keychain, nullptr, profile).token());
    EXPECT_EQ(*KPArk(defaults, keychain).token(), "the user's token");

    if (before)
        keychain.replace(service, user, *before);
    else
        keychain.remove(service, user);
}
