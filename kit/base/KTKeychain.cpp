/*
 * Backs the system keychain with a new KTSecretKeychain owned by the caller.
 */
#include "KTKeychain.h"

#include "KTSecretKeychain.h"

std::unique_ptr<KTKeychain> KTKeychain::system() {
    return std::make_unique<KTSecretKeychain>();
}
