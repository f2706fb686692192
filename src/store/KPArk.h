// The client of the ark daemon: its base address (kept in the user defaults
// under "ArkURL") and the API token (kept in the keychain), the bearer header,
// GET and PUT of a path, and the check of address and token. One shared
// instance for the process. The address and token are replaced on the main
// thread and read from any thread; requests block and never run on the main thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KTResponse.h"

class KTDefaults;
class KTKeychain;

class KPArk {
  public:
    // How one request goes out: the HTTP client unless a test puts its own here.
    using Transport = std::function<std::optional<KTResponse>(
        const std::string& method, const std::string& url, const KTHeaders& headers,
        const std::optional<std::string>& body, std::string* error)>;

    // When the constructor reads the token: at once, or on a thread of its
    // own whose answer the first reader of the token waits for, so a keychain
    // slow to answer never holds up the window's start.
    enum class TokenRead { Now, Aside };

    // Loads the address from the defaults (normalised and written back) and the
    // token from the keychain. Both must outlive this client.
    // The token is the keychain item (kService, account).
    KPArk(KTDefaults& defaults, KTKeychain& keychain, Transport transport = nullptr,
          std::string account = std::string(kAccount), TokenRead read = TokenRead::Now);
    KPArk(const KPArk&) = delete;
    KPArk& operator=(const KPArk&) = delete;

    // The application's client: the one installed with setShared, else one made
    // on first use over the desktop's settings and keychain. Main thread.
    static std::shared_ptr<KPArk> shared();
    static void setShared(std::shared_ptr<KPArk> ark);

    // Any thread. Each read gives the old or the new value whole, and it stays
    // usable however long the caller keeps it; null when not set.
    std::shared_ptr<const std::string> base() const;
    std::shared_ptr<const std::string> token() const;

    // Main thread. Normalises the address: trimmed, trailing slashes removed,
    // "http://" put in front when there is no scheme; empty clears it. What is
    // then not a URL (blanks or line breaks inside, no host, a bad port) is
    // refused: false with "the address is not a URL", nothing changed or stored.
    bool setBase(std::string_view base, std::string* error = nullptr);
    // The address as setBase would keep it (empty for none), or none when it
    // is not a URL. Any thread.
    static std::optional<std::string> normalisedBase(std::string_view base);
    // Main thread. Trims the token (empty means none) and keeps it in the
    // keychain; a keychain that does not answer leaves it in memory for this run.
    // A token holding a line break or another control character would break
    // the request's header: it is refused (false with "the token holds a line
    // break" or "the token holds a control character") and nothing changes.
    bool setToken(std::string_view token, std::string* error = nullptr);

    // Why the token cannot go into a header, or none when it can.
    static std::optional<std::string> tokenFault(std::string_view token);

    // Any thread: "Authorization": "Bearer " + token when a token is set.
    KTHeaders headers() const;
    // Worker threads: GET or PUT of base + path. None with a message on failure.
    std::optional<KTResponse> get(std::string_view path, std::string* error = nullptr) const;
    // The same with extra headers, which may replace "Authorization".
    std::optional<KTResponse> get(std::string_view path, const KTHeaders& extraHeaders,
                                  std::string* error = nullptr) const;
    // The extra headers may replace "Authorization"; "Content-Type" is always
    // "application/json".
    std::optional<KTResponse> put(std::string_view path, std::string body, const KTHeaders& headers,
                                  std::string* error = nullptr) const;
    // Worker thread: none when address and token are accepted, else why not.
    std::optional<std::string> check() const;

    // The keychain item of the token.
    static constexpr std::string_view kService = "Kestrel Notes";
    static constexpr std::string_view kAccount = "ark token";
    // The account of the token for a settings folder: kAccount for the user's
    // own, "ark token (FOLDER)" for any other. A separate profile (another
    // XDG_CONFIG_HOME) then neither reads nor replaces the user's token, and the
    // user's item keeps its name. Another attribute would not do: the keychain
    // finds and clears every item holding the attributes asked for.
    static std::string accountFor(std::string_view configFolder, std::string_view userConfigFolder);
    // The account for this process's settings folder.
    static std::string profileAccount();
    const std::string& account() const { return account_; }

  private:
    struct Snapshot {
        std::shared_ptr<const std::string> base;
        std::shared_ptr<const std::string> token;
    };
    Snapshot snapshot() const;
    // Takes the keychain's answer when it was read aside (waiting for it).
    void settleToken() const;
    std::optional<KTResponse> get(const Snapshot& now, std::string_view path,
                                  const KTHeaders& extraHeaders, std::string* error) const;
    static KTHeaders headersFor(const Snapshot& now);

    KTDefaults& defaults_;
    KTKeychain& keychain_;
    Transport transport_;
    const std::string account_;

    mutable std::mutex lock_;  // over base_, token_ and stored_, held only to copy or swap them
    std::shared_ptr<const std::string> base_;
    mutable std::shared_ptr<const std::string> token_;
    // The keychain's answer while it is read aside; invalid once taken.
    mutable std::shared_future<std::optional<std::string>> stored_;
};
