// The trust anchors for HTTPS: the system's CA bundle, so that an authority
// the administrator added (update-ca-certificates, update-ca-trust) is
// trusted; the copy among the program's resources only where the system has
// none. Loaded on a thread of its own when HTTPS is first wanted
// (KTHTTP::setAnchorLoader).
#pragma once

#include <optional>
#include <string>
#include <vector>

// Where Debian and Ubuntu, Fedora and RHEL, and openSUSE keep their bundle.
const std::vector<std::string>& KPSystemBundles();

// The first of `bundles` that exists, else `resourceCopy` when it exists;
// none when neither does.
std::optional<std::string> KPAnchorFile(const std::vector<std::string>& bundles,
                                        const std::string& resourceCopy);

// Loads the anchors from the system bundle or the resource copy ("cacert.pem"
// in the resource folder), the copy also when the system bundle gives none. A
// failure is logged as "Kestrel Notes: " and the message, and the start goes
// on; true when anchors were loaded.
bool KPLoadAnchors(const std::vector<std::string>& bundles = KPSystemBundles());
