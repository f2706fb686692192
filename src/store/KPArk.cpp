/*
 * Holds the daemon's address and token as shared pointers to constant strings, which setters swap
 * and readers copy under one mutex, so a reader's copy outlives a later change. The address goes
 * through normalisation before it is kept in memory and in the defaults, and the token through a
 * check for bytes that would break a header. A token read aside arrives as a future, which is
 * settled before the token is read or replaced. A request takes one snapshot of both values,
 * builds its headers from it and hands the joined URL to the transport.
 */
#include "KPArk.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "KTDefaults.h"
#include "KTHTTP.h"
#include "KTKeychain.h"
#include "KTQtDefaults.h"
#include "KTText.h"
#include "KTURL.h"

namespace {

const char* const kArkURL = "ArkURL";

// Guards sharedArk alone; the state inside a client has its own mutex.
std::mutex sharedLock;
std::shared_ptr<KPArk> sharedArk;

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool validUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 could only start overlong forms, so beginning at C2 spares two-byte
            // characters the range check below.
            n = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07;
        } else {
            // A continuation byte with no lead (80 to BF), C0, C1, or F5 and above, which would
            // pass U+10FFFF.
            return false;
        }
        // i + n is the index of the last continuation byte, so a character cut off by the end is
        // refused before it is read.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC,
            // which is above 0x800 and no surrogate, so it passes and i moves on by 3.
            c = (c << 6) | (d & 0x3F);
        }
        if ((n == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (n == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Sets a header, replacing one of the same name in any letter case, so that
// no name goes out twice.
void setHeader(KTHeaders& headers, const std::string& name, const std::string& value) {
    // The map may hold the name in other letters: without this, "authorization" from a caller
    // would go out beside "Authorization".
    std::erase_if(headers, [&](const auto& item) { return sameName(item.first, name); });
    headers[name] = value;
}

// Whether a normalised address is a URL the daemon can be reached at: only the
// characters a URL may hold, a scheme and a host, and for http and https a
// port from 1 to 65535 when one is written.
bool isURL(const std::string& text) {
    if (!kt_resolve_url(text, text)) return false;
    if (kt_url_host(text).empty()) return false;
    const size_t sep = text.find("://");
    if (sep == std::string::npos) return false;
    std::string scheme = text.substr(0, sep);
    for (char& ch : scheme) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (scheme != "http" && scheme != "https") return true;
    target t;
    return kt_parse_target(text, &t) && t.port <= 65535;
}

// The token the keychain holds, when it can go into a header.
std::shared_ptr<const std::string> storedToken(const std::optional<std::string>& stored) {
    // A stored item that fails either test counts as no token; the keychain item itself is left as
    // it is.
    if (stored && validUTF8(*stored) && !KPArk::tokenFault(*stored))
        return std::make_shared<const std::string>(*stored);
    return nullptr;
}

}  // namespace

KPArk::KPArk(KTDefaults& defaults, KTKeychain& keychain, Transport transport, std::string account,
             TokenRead read)
    : defaults_(defaults),
      keychain_(keychain),
      transport_(transport ? std::move(transport) : Transport(KTHTTP::request)),
      account_(std::move(account)) {
    // A stored address that is not a URL leaves base_ null and the stored text untouched, since
    // setBase refuses before it writes.
    setBase(defaults_.string(kArkURL).value_or(std::string()));
    if (read == TokenRead::Now) {
        token_ = storedToken(keychain_.find(kService, account_));
        return;
    }
    // The task captures the keychain and a copy of the account, not this. The account comes from
    // the member because the parameter has been moved from. Dropping the last copy of a future
    // made by std::async waits for its task, so the keychain reference stays in use no longer than
    // that.
    stored_ = std::async(std::launch::async, [&keychain = keychain_, account = account_] {
                  return keychain.find(kService, account);
              }).share();
}

void KPArk::settleToken() const {
    std::shared_future<std::optional<std::string>> pending;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Copied so that the wait below happens without the lock; base() and setBase() stay quick
        // while the keychain is slow. The future is shared because several readers may wait at
        // once.
        pending = stored_;
    }
    if (!pending.valid()) return;
    std::shared_ptr<const std::string> token = storedToken(pending.get());
    std::lock_guard<std::mutex> hold(lock_);
    // Whoever takes the answer first keeps it; a token set meanwhile is newer.
    if (!stored_.valid()) return;
    // The previous value lands in the local, which is declared before the guard and so is freed
    // after the unlock.
    token_.swap(token);
    stored_ = {};
}

std::shared_ptr<KPArk> KPArk::shared() {
    std::lock_guard<std::mutex> hold(sharedLock);
    // Also true after setShared was given null: the next call then builds a new client over the
    // same defaults and keychain.
    if (!sharedArk) {
        // Made once and kept for the process, like the client itself.
        static KTQtDefaults* const defaults = new KTQtDefaults();
        static KTKeychain* const keychain = KTKeychain::system().release();
        sharedArk = std::make_shared<KPArk>(*defaults, *keychain, nullptr, profileAccount());
    }
    return sharedArk;
}

std::string KPArk::accountFor(std::string_view configFolder, std::string_view userConfigFolder) {
    const auto normal = [](std::string_view folder) {
        // Purely textual, with no look at the disk: "/a/./b//" becomes "/a/b", while a symbolic
        // link and its target remain different folders. The size test keeps the root "/".
        std::string path = std::filesystem::path(folder).lexically_normal().string();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    const std::string folder = normal(configFolder);
    if (folder == normal(userConfigFolder)) return std::string(kAccount);
    return std::string(kAccount) + " (" + folder + ")";
}

std::string KPArk::profileAccount() {
    return accountFor(KTQtDefaults::configFolder(), KTQtDefaults::userConfigFolder());
}

void KPArk::setShared(std::shared_ptr<KPArk> ark) {
    std::lock_guard<std::mutex> hold(sharedLock);
    sharedArk = std::move(ark);
}

std::shared_ptr<const std::string> KPArk::base() const {
    std::lock_guard<std::mutex> hold(lock_);
    return base_;
}

std::shared_ptr<const std::string> KPArk::token() const {
    // Must come before the lock: settleToken takes the same mutex, which is not recursive.
    settleToken();
    std::lock_guard<std::mutex> hold(lock_);
    return token_;
}

KPArk::Snapshot KPArk::snapshot() const {
    settleToken();
    // One lock for both copies, so the pair is what the client held at a single moment.
    std::lock_guard<std::mutex> hold(lock_);
    return {base_, token_};
}

std::optional<std::string> KPArk::normalisedBase(std::string_view base) {
    std::string text = kt_trim(base);
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (!text.empty() && text.find("://") == std::string::npos) text.insert(0, "http://");
    if (!text.empty() && !isURL(text)) return std::nullopt;
    return text;
}

bool KPArk::setBase(std::string_view base, std::string* error) {
    const std::optional<std::string> normal = normalisedBase(base);
    if (!normal) {
        if (error) *error = "the address is not a URL";
        return false;
    }
    const std::string& text = *normal;

    std::shared_ptr<const std::string> value;
    if (!text.empty()) value = std::make_shared<const std::string>(text);
    {
        std::lock_guard<std::mutex> hold(lock_);
        base_.swap(value);
    }
    // The old value is let go outside the lock; readers may still hold it.
    if (text.empty())
        defaults_.remove(kArkURL);
    else
        defaults_.set(kArkURL, text);
    return true;
}

std::optional<std::string> KPArk::tokenFault(std::string_view token) {
    // Read as bytes: in UTF-8 a byte below 0x80 is always a character of its
    // own, and C1 controls (NEL among them) are C2 80 to C2 9F.
    bool control = false;
    for (size_t i = 0; i < token.size(); ++i) {
        const auto b = static_cast<unsigned char>(token[i]);
        // Past the end the neighbours read as 0, which matches none of the sequences below.
        const auto next = i + 1 < token.size() ? static_cast<unsigned char>(token[i + 1]) : 0;
        const auto third = i + 2 < token.size() ? static_cast<unsigned char>(token[i + 2]) : 0;
        // LF, VT, FF and CR, then NEL (C2 85), then the line and paragraph separators U+2028 and
        // U+2029 (E2 80 A8 and E2 80 A9).
        const bool lineBreak = (b >= 0x0A && b <= 0x0D) || (b == 0xC2 && next == 0x85) ||
                               (b == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9));
        if (lineBreak) return "the token holds a line break";
        // Only noted, as a line break further on takes precedence: "a", tab, "b", LF is reported
        // as a line break. A tab inside the token counts as a control character.
        if (b < 0x20 || b == 0x7F || (b == 0xC2 && next >= 0x80 && next <= 0x9F)) control = true;
    }
    if (control) return "the token holds a control character";
    return std::nullopt;
}

bool KPArk::setToken(std::string_view token, std::string* error) {
    const std::string text = kt_trim(token);
    // Checked before memory or keychain is touched, so a refused token leaves both as they were.
    if (std::optional<std::string> fault = tokenFault(text)) {
        if (error) *error = std::move(*fault);
        return false;
    }
    std::shared_ptr<const std::string> value;
    if (!text.empty()) value = std::make_shared<const std::string>(text);
    settleToken();  // a late answer of the keychain must not replace this token
    {
        std::lock_guard<std::mutex> hold(lock_);
        token_.swap(value);
    }
    // Only the lookup is examined: a keychain that does not answer leaves the
    // token in memory for this run.
    if (keychain_.find(kService, account_)) {
        if (!text.empty())
            keychain_.replace(kService, account_, text);
        else
            keychain_.remove(kService, account_);
    } else if (!text.empty()) {
        // No item was found, so there is none to replace. Clearing a token that was not found
        // makes no further keychain call.
        keychain_.add(kService, account_, text);
    }
    return true;
}

KTHeaders KPArk::headersFor(const Snapshot& now) {
    KTHeaders headers;
    if (now.token) headers["Authorization"] = "Bearer " + *now.token;
    return headers;
}

KTHeaders KPArk::headers() const {
    return headersFor(snapshot());
}

std::optional<KTResponse> KPArk::get(std::string_view path, std::string* error) const {
    return get(snapshot(), path, {}, error);
}

std::optional<KTResponse> KPArk::get(std::string_view path, const KTHeaders& extraHeaders,
                                     std::string* error) const {
    return get(snapshot(), path, extraHeaders, error);
}

std::optional<KTResponse> KPArk::get(const Snapshot& now, std::string_view path,
                                     const KTHeaders& extraHeaders, std::string* error) const {
    if (!now.base) {
        if (error) *error = "no ark address is set";
        return std::nullopt;
    }
    KTHeaders all = headersFor(now);
    // Applied after the bearer header so that the caller's value wins.
    for (const auto& [name, value] : extraHeaders) setHeader(all, name, value);
    return transport_("GET", *now.base + std::string(path), all, std::nullopt, error);
}

std::optional<KTResponse> KPArk::put(std::string_view path, std::string body,
                                     const KTHeaders& headers, std::string* error) const {
    const Snapshot now = snapshot();
    KTHeaders all = headersFor(now);
    for (const auto& [name, value] : headers) setHeader(all, name, value);
    // Set last, so it wins over a "content-type" from the caller in any letter case.
    setHeader(all, "Content-Type", "application/json");
    if (!now.base) {
        if (error) *error = "no ark address is set";
        return std::nullopt;
    }
    return transport_("PUT", *now.base + std::string(path), all,
                      std::optional<std::string>(std::move(body)), error);
}

std::optional<std::string> KPArk::check() const {
    // One snapshot, so the answer is judged by the token that was sent.
    const Snapshot now = snapshot();
    std::string error;
    const std::optional<KTResponse> answer = get(now, "/v1/auth", {}, &error);
    // With no address set, this is the message from get, and nothing was sent.
    if (!answer) return error;
    const int status = answer->status();
    if (status == 200 || status == 204) return std::nullopt;
    // The same status means two things, told apart by whether the snapshot held a token.
    if (status == 401)
        return now.token ? "the daemon does not take this token" : "the daemon wants a token";
    char text[80];
    // The fixed words take 49 characters and a 32-bit int at most 11, so with the terminator 61 of
    // the 80 bytes suffice.
    std::snprintf(text, sizeof text, "the address answered %d, which is not an ark daemon", status);
    return std::string(text);
}
