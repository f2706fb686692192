// Certificates for the TLS tests, made once per test program by the openssl
// command in a temporary folder that is removed at exit: a test CA, and server
// certificates for localhost (good, expired), for another name, and for
// localhost from a CA that the client does not know.
#pragma once

#include <string>

struct TestCerts {
    std::string dir;
    std::string caCert;  // the anchor the client loads
    std::string goodCert, goodKey;
    std::string expiredCert, expiredKey;
    std::string otherNameCert, otherNameKey;
    std::string unknownCaCert, unknownCaKey;
    std::string keyAndCert;  // one certificate and one private key in one PEM file
    std::string noCert;      // a PEM file with only a private key
    bool ok = false;

    // Made on first use; ok is false if openssl failed.
    static const TestCerts& get();
};
