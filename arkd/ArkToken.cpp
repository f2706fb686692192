/*
 * Decides whether an Authorization header value carries the configured token. Both checks accept
 * at once when no token is required; otherwise they first split the scheme from the credentials.
 * Bearer credentials are compared as they stand, while Basic ones are decoded from base64 and cut
 * at the colon first. The comparison itself is between SHA-256 digests.
 */
#include "ArkToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <vector>

namespace {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

// Splits "Scheme credentials", the scheme matched in any letter case.
bool credentials(std::string_view authorization, std::string_view scheme, std::string_view* rest) {
    // The strict size test keeps the index of the separating space in range; a bare scheme name
    // with nothing after it is refused.
    if (authorization.size() <= scheme.size() || authorization[scheme.size()] != ' ') return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(scheme[i]))) {
            return false;
        }
    }
    std::string_view r = authorization.substr(scheme.size());
    while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
    while (!r.empty() && r.back() == ' ') r.remove_suffix(1);
    *rest = r;
    return true;
}

}  // namespace

ArkToken::ArkToken(std::string_view token) : required_(!token.empty()), digest_(sha256(token)) {}

bool ArkToken::matches(std::string_view candidate) const {
    // Comparing digests keeps both the time and the length of the token hidden.
    const auto other = sha256(candidate);
    return CRYPTO_memcmp(other.data(), digest_.data(), digest_.size()) == 0;
}

bool ArkToken::acceptsBearer(std::string_view authorization) const {
    if (!required_) return true;
    std::string_view token;
    return credentials(authorization, "Bearer", &token) && matches(token);
}

bool ArkToken::acceptsBasic(std::string_view authorization) const {
    if (!required_) return true;
    std::string_view encoded;
    // Padded base64 comes in groups of four characters, and the cap holds the buffer below to at
    // most 3073 bytes.
    if (!credentials(authorization, "Basic", &encoded) || encoded.size() % 4 != 0 ||
        encoded.size() > 4096) {
        return false;
    }
    std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
    const int n =
        EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                        int(encoded.size()));
    if (n < 0) return false;
    // For "dTphYg==", which encodes "u:ab", the decoder reports 6 bytes and the two padding marks
    // bring that down to 4.
    size_t length = size_t(n);
    // EVP_DecodeBlock counts the padding as zero bytes; take them off again.
    if (encoded.size() >= 1 && encoded[encoded.size() - 1] == '=') --length;
    if (encoded.size() >= 2 && encoded[encoded.size() - 2] == '=') --length;
    const std::string_view pair(reinterpret_cast<const char*>(decoded.data()), length);
    // The first colon ends the user name, so a token may itself contain colons; a pair without one
    // is refused.
    const size_t colon = pair.find(':');
    return colon != std::string_view::npos && matches(pair.substr(colon + 1));
}
