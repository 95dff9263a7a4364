// A small PKI in a temporary working directory with the store folders my/, ca/ and root/:
// a root (in root/), an intermediate (in ca/), server certificates issued by the
// intermediate (good, without serverAuth, expired, not yet valid), one issued by a CA that
// no store holds, a self-signed one, and a client certificate as my/client.cer with its key
// as my/client.pfx. The process works in the directory while the fixture lives.
#pragma once

#include <openssl/objects.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/dcfSHA1.h"
#include "temp_root.h"
#include "test_pki.h"

namespace supptest {

inline std::string HexThumbprint(const std::vector<uint8_t>& der) {
    unsigned char digest[20];
    dcfSHA1Digest(digest, der.data(), der.size());
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : digest) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

struct SuppPki {
    vexa_test::TempRoot root{"supp_pki", {"my", "ca", "root"}};
    std::string oldCwd;
    vexa_test::TestCert rootCa, intermediate, otherCa;
    vexa_test::TestCert server, noServerAuth, expired, notYetValid, orphan, selfSigned, client;

    SuppPki() {
        using vexa_test::cached_key;
        using vexa_test::CertSpec;
        using vexa_test::KeyKind;
        using vexa_test::make_cert;
        const std::vector<std::pair<int, std::string>> ca = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                             {NID_key_usage, "critical,keyCertSign,cRLSign"}};
        auto leaf = [](const char* eku) {
            return std::vector<std::pair<int, std::string>>{{NID_basic_constraints, "CA:FALSE"},
                                                            {NID_ext_key_usage, eku}};
        };
        rootCa = make_cert({{{"CN", "Supp Root"}}, 1, 3, 3650, -3600, 0, ca, {}},
                           cached_key(KeyKind::Rsa1024, 0), nullptr);
        intermediate = make_cert({{{"CN", "Supp Intermediate"}}, 2, 3, 3650, -3600, 0, ca, {}},
                                 cached_key(KeyKind::Rsa1024, 1), &rootCa);
        otherCa = make_cert({{{"CN", "Supp Other CA"}}, 3, 3, 3650, -3600, 0, ca, {}},
                            cached_key(KeyKind::Rsa1024, 2), nullptr);
        EVP_PKEY* key = cached_key(KeyKind::Rsa1024, 3);
        server = make_cert({{{"CN", "radius.example"}}, 10, 3, 365, -3600, 0, leaf("serverAuth"), {}}, key,
                           &intermediate);
        noServerAuth =
            make_cert({{{"CN", "client-only.example"}}, 11, 3, 365, -3600, 0, leaf("clientAuth"), {}}, key,
                      &intermediate);
        expired = make_cert({{{"CN", "old.example"}}, 12, 3, 365, -2 * 86400, -86400, leaf("serverAuth"), {}},
                            key, &intermediate);
        notYetValid =
            make_cert({{{"CN", "new.example"}}, 13, 3, 365, 86400, 2 * 86400, leaf("serverAuth"), {}}, key,
                      &intermediate);
        orphan = make_cert({{{"CN", "orphan.example"}}, 14, 3, 365, -3600, 0, leaf("serverAuth"), {}}, key,
                           &otherCa);
        selfSigned =
            make_cert({{{"CN", "self.example"}}, 15, 3, 365, -3600, 0, leaf("serverAuth"), {}}, key, nullptr);
        client = make_cert({{{"CN", "handset"}}, 16, 3, 365, -3600, 0, leaf("clientAuth"), {}},
                           cached_key(KeyKind::Rsa1024, 4), &intermediate);

        Store("root", rootCa);
        Store("ca", intermediate);
        vexa_test::write_bytes(root / "/my/client.cer", client.cert_der());
        vexa_test::write_bytes(root / "/my/client.pfx",
                               vexa_test::make_pkcs12(client, {}, "", vexa_test::Pkcs12Form::Legacy));
        char buf[4096];
        oldCwd = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
        if (chdir(root.dir.c_str()) != 0) ADD_FAILURE() << "chdir " << root.dir;
    }
    ~SuppPki() {
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }

    void Store(const char* dir, const vexa_test::TestCert& cert) const {
        const std::vector<uint8_t> der = cert.cert_der();
        vexa_test::write_bytes(root.dir + "/" + dir + "/" + HexThumbprint(der) + ".cer", der);
    }
};

}  // namespace supptest
