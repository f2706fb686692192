/*
 * Picks the certificate file for HTTPS and hands it to KTHTTP, with one further attempt at most.
 * The choice tests existence only; whether a file holds usable certificates shows when
 * KTHTTP::setUpWithAnchors accepts or refuses it.
 */
#include "KPAnchors.h"

#include "KTFiles.h"
#include "KTHTTP.h"
#include "KTLog.h"

const std::vector<std::string>& KPSystemBundles() {
    static const std::vector<std::string> bundles = {
        "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
        "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",                             // openSUSE
    };
    return bundles;
}

std::optional<std::string> KPAnchorFile(const std::vector<std::string>& bundles,
                                        const std::string& resourceCopy) {
    // Order decides: the first path that exists wins, and later bundles are not looked at.
    for (const std::string& path : bundles)
        if (KTFiles::exists(path)) return path;
    if (!resourceCopy.empty() && KTFiles::exists(resourceCopy)) return resourceCopy;
    return std::nullopt;
}

bool KPLoadAnchors(const std::vector<std::string>& bundles) {
    const std::optional<std::string> resources = KTFiles::resourceDir();
    // Without a resource folder this stays empty, which KPAnchorFile and the retry below both
    // skip.
    const std::string copy = resources ? *resources + "/cacert.pem" : std::string();
    const std::optional<std::string> file = KPAnchorFile(bundles, copy);
    if (!file) {
        KTLogf(
            "Kestrel Notes: no trust anchors: no system CA bundle and no cacert.pem among the "
            "resources");
        return false;
    }
    // If the chosen file is already the copy, the list keeps one entry, so the same file is not
    // loaded twice.
    std::vector<std::string> tries = {*file};
    // A system bundle that gives no certificate (unreadable, empty, damaged):
    // the copy among the resources still can.
    if (*file != copy && !copy.empty() && KTFiles::exists(copy)) tries.push_back(copy);
    for (const std::string& path : tries) {
        std::string error;
        if (KTHTTP::setUpWithAnchors(path, &error)) return true;
        KTLogf("Kestrel Notes: %s", error.c_str());
    }
    return false;
}
