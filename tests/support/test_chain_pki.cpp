#include "test_chain_pki.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <ctime>
#include <fstream>
#include <stdexcept>

#include "temp_root.h"

namespace vexa_test {

namespace {

void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("chain PKI: " + cmd);
}

std::vector<uint8_t> der_of(const std::string& pem_path) {
    FILE* f = fopen(pem_path.c_str(), "r");
    if (f == nullptr) throw std::runtime_error("chain PKI: no " + pem_path);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (x == nullptr) throw std::runtime_error("chain PKI: unreadable " + pem_path);
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::vector<uint8_t> out(p, p + n);
    OPENSSL_free(p);
    X509_free(x);
    return out;
}

// Certificate extensions and the CA settings `openssl ca` and `openssl x509` read.
std::string config(const std::string& dir) {
    return "[ca]\ndefault_ca = inter\n"
           "[inter]\ndir = " +
           dir +
           "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/newcerts\ncertificate = $dir/intermediate.pem\n"
           "private_key = $dir/intermediate.key\nserial = $dir/serial\ndefault_md = sha256\npolicy = any\n"
           "unique_subject = no\n"
           "[any]\ncommonName = supplied\norganizationName = optional\ncountryName = optional\n"
           "[req]\ndistinguished_name = dn\n[dn]\n"
           "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[v3_server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "[v3_client]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
           "extendedKeyUsage = clientAuth\n";
}

std::string stamp(time_t t) {
    char buf[32];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

}  // namespace

const ChainPki& chain_pki() {
    static TempRoot root("vexa_chain_pki", {"newcerts"});
    static const ChainPki pki = [] {
        ChainPki p;
        p.dir = root.dir;
        const std::string d = root.dir + "/";
        spit(d + "ca.cnf", config(root.dir));
        spit(d + "index.txt", "");
        spit(d + "serial", "1000\n");
        const char* names[] = {"root",    "intermediate", "server", "client",     "expired",
                               "not_yet", "other_ca",     "orphan", "self_signed"};
        int slot = 40;
        for (const char* n : names) {
            EVP_PKEY* key = cached_key(KeyKind::Rsa1024, slot++);
            if (std::string(n) == "client") p.client_key = key;
            spit(d + n + ".key", pkcs8_pem(key, ""));
        }
        const std::string cnf = " -config " + d + "ca.cnf";
        auto self = [&](const char* n, const char* subject, const char* ext) {
            run("openssl req -x509 -new" + cnf + " -key " + d + n + ".key -subj '" + subject +
                "' -days 3650 -sha256 -extensions " + ext + " -out " + d + n + ".pem");
        };
        auto csr = [&](const char* n, const char* subject) {
            run("openssl req -new" + cnf + " -key " + d + n + ".key -subj '" + subject + "' -out " + d + n +
                ".csr");
        };
        // Issued by `issuer` with `openssl x509`, valid from now for ten years.
        auto sign = [&](const char* n, const char* issuer, const char* ext, int serial) {
            run("openssl x509 -req -in " + d + n + ".csr -CA " + d + issuer + ".pem -CAkey " + d + issuer +
                ".key -set_serial " + std::to_string(serial) + " -days 3650 -sha256 -extfile " + d +
                "ca.cnf -extensions " + ext + " -out " + d + n + ".pem");
        };
        // Issued by the intermediate with `openssl ca` and explicit dates.
        auto ca = [&](const char* n, const std::string& start, const std::string& end) {
            run("openssl ca -batch -notext" + cnf + " -extensions v3_server -startdate " + start +
                " -enddate " + end + " -in " + d + n + ".csr -out " + d + n + ".pem");
        };
        self("root", "/C=US/O=Vexa Chain/CN=Vexa Chain Root", "v3_ca");
        csr("intermediate", "/C=US/O=Vexa Chain/CN=Vexa Chain Intermediate");
        sign("intermediate", "root", "v3_ca", 2);
        csr("server", "/C=US/O=Vexa Chain/CN=server.chain.test");
        sign("server", "intermediate", "v3_server", 10);
        csr("client", "/C=US/O=Vexa Chain/CN=client.chain.test");
        sign("client", "intermediate", "v3_client", 11);
        const time_t now = time(nullptr);
        csr("expired", "/C=US/O=Vexa Chain/CN=expired.chain.test");
        ca("expired", "20200101000000Z", "20210101000000Z");
        csr("not_yet", "/C=US/O=Vexa Chain/CN=tomorrow.chain.test");
        ca("not_yet", stamp(now + 86400), stamp(now + 86400 * 3650));
        self("other_ca", "/C=US/O=Elsewhere/CN=Elsewhere CA", "v3_ca");
        csr("orphan", "/C=US/O=Elsewhere/CN=orphan.chain.test");
        sign("orphan", "other_ca", "v3_server", 12);
        self("self_signed", "/C=US/O=Vexa Chain/CN=self.chain.test", "v3_server");

        std::vector<uint8_t>* outs[] = {&p.root,    &p.intermediate, &p.server, &p.client,     &p.expired,
                                        &p.not_yet, &p.other_ca,     &p.orphan, &p.self_signed};
        for (size_t i = 0; i < std::size(names); ++i) {
            *outs[i] = der_of(d + names[i] + ".pem");
            write_bytes(d + names[i] + ".der", *outs[i]);
        }
        return p;
    }();
    return pki;
}

std::vector<uint8_t> chain_client_pkcs12(const std::string& password) {
    const ChainPki& p = chain_pki();
    TestCert c;
    const unsigned char* der = p.client.data();
    c.cert.reset(d2i_X509(nullptr, &der, long(p.client.size())));
    EVP_PKEY_up_ref(p.client_key);
    c.key.reset(p.client_key);
    return make_pkcs12(c, {}, password, Pkcs12Form::Legacy);
}

}  // namespace vexa_test
