/*
 * Makes keys and certificates for TLS tests by running the openssl command in a fresh temporary
 * folder. The steps depend on each other: the configuration files come first, then two CAs, then a
 * key and signing request per server, then the signatures. The first failing command skips the
 * rest and leaves ok false, so callers must check ok before using the paths. The result is built
 * on the first get() and shared until the program ends.
 */
#include "TestCerts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// The extension sections are picked by name with -extensions, and [ca] serves the openssl ca
// command. The name in [dn] is replaced by -subj in each request.
const char* kConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[localhost_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
[other_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example
[ca]
default_ca = testca
[testca]
database = index.txt
new_certs_dir = .
certificate = ca.pem
private_key = ca.key
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
)";

// Each call starts a new shell, hence the cd every time. The folder path is put in single quotes
// and so must not contain one. Command output is added to openssl.log in that folder.
bool run(const std::string& dir, const std::string& command) {
    const std::string line = "cd '" + dir + "' && " + command + " >>openssl.log 2>&1";
    return std::system(line.c_str()) == 0;
}

struct Folder {
    std::string path;
    ~Folder() {
        // The error_code form reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

TestCerts make() {
    // Static, so the folder stays until program exit instead of vanishing when make() returns.
    static Folder folder;
    TestCerts c;
    std::string tmpl = (std::filesystem::temp_directory_path() / "ktcerts-XXXXXX").string();
    // mkdtemp() writes the chosen name over the XXXXXX in place. On failure the result has empty
    // paths and ok false.
    if (!mkdtemp(tmpl.data())) return c;
    folder.path = tmpl;
    c.dir = tmpl;
    std::ofstream(c.dir + "/openssl.cnf") << kConfig;
    // The ca command needs its database and serial file to exist; an empty database means nothing
    // issued yet. Each temporary stream closes at the end of its statement, so the content is on
    // disk before openssl runs.
    std::ofstream(c.dir + "/index.txt");
    std::ofstream(c.dir + "/serial") << "1000\n";
    const std::string key = "openssl ecparam -name prime256v1 -genkey -noout -out ";
    const std::string ca =
        "openssl req -x509 -new -config openssl.cnf -extensions ca_ext -days 3650 ";
    const std::string csr = "openssl req -new -config openssl.cnf ";
    const std::string sign = "openssl x509 -req -days 30 -extfile openssl.cnf ";
    bool ok = run(c.dir, key + "ca.key") &&
              run(c.dir, ca + "-key ca.key -subj '/CN=Kestrel Test CA' -out ca.pem") &&
              run(c.dir, key + "ca2.key") &&
              run(c.dir, ca + "-key ca2.key -subj '/CN=Unknown Test CA' -out ca2.pem");
    for (const char* name : {"good", "expired", "other", "unknown"}) {
        ok = ok && run(c.dir, key + std::string(name) + ".key");
        // Just "other" gets a different subject; the remaining three are made out to localhost.
        ok = ok && run(c.dir, csr + "-key " + name + ".key -subj '/CN=" +
                                  (std::string(name) == "other" ? "other.example" : "localhost") +
                                  "' -out " + name + ".csr");
    }
    // "unknown" differs from "good" in its signer, ca2, so its chain does not lead to ca.pem. The
    // expired one is valid from 1 January to 1 February 2020.
    ok = ok &&
         run(c.dir, sign +
                        "-extensions localhost_ext -in good.csr -CA ca.pem -CAkey ca.key "
                        "-set_serial 11 -out good.pem") &&
         run(c.dir, sign +
                        "-extensions other_ext -in other.csr -CA ca.pem -CAkey ca.key "
                        "-set_serial 12 -out other.pem") &&
         run(c.dir, sign +
                        "-extensions localhost_ext -in unknown.csr -CA ca2.pem -CAkey ca2.key "
                        "-set_serial 13 -out unknown.pem") &&
         // A validity window in the past needs the ca command.
         run(c.dir,
             "openssl ca -batch -config openssl.cnf -extfile openssl.cnf "
             "-extensions localhost_ext -startdate 20200101000000Z "
             "-enddate 20200201000000Z -notext -in expired.csr -out expired.pem");
    if (ok) {
        // Joins the key of "good" with the CA's certificate, so the two in this file are not a
        // pair.
        std::ifstream key(c.dir + "/good.key"), cert(c.dir + "/ca.pem");
        std::ofstream(c.dir + "/key-and-cert.pem") << key.rdbuf() << cert.rdbuf();
    }
    c.caCert = c.dir + "/ca.pem";
    c.goodCert = c.dir + "/good.pem";
    c.goodKey = c.dir + "/good.key";
    c.expiredCert = c.dir + "/expired.pem";
    c.expiredKey = c.dir + "/expired.key";
    c.otherNameCert = c.dir + "/other.pem";
    c.otherNameKey = c.dir + "/other.key";
    c.unknownCaCert = c.dir + "/unknown.pem";
    c.unknownCaKey = c.dir + "/unknown.key";
    c.keyAndCert = c.dir + "/key-and-cert.pem";
    // The plain key file serves here, as it holds no certificate.
    c.noCert = c.dir + "/good.key";
    c.ok = ok;
    return c;
}

}  // namespace

const TestCerts& TestCerts::get() {
    // Initialised once even if several threads call; a failed attempt is kept and not repeated.
    static const TestCerts certs = make();
    return certs;
}
