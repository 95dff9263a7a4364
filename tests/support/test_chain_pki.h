// A certificate hierarchy made with the openssl command, for chain building and trust
// tests: a root, an intermediate under it, and leaves under the intermediate, among them
// one that has expired and one valid only from tomorrow (`openssl ca -startdate`), plus
// a leaf whose issuer is in no store and a self-signed leaf.
//
// Made once per process in a directory of its own. Keys come from the key cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_pki.h"

namespace vexa_test {

struct ChainPki {
    std::string dir;  // where the files lie: <name>.pem, <name>.der, <name>.key
    // DER certificates.
    std::vector<uint8_t> root, intermediate;
    std::vector<uint8_t> server;       // serverAuth, issued by the intermediate
    std::vector<uint8_t> client;       // clientAuth only, issued by the intermediate
    std::vector<uint8_t> expired;      // serverAuth, validity ended in 2021
    std::vector<uint8_t> not_yet;      // serverAuth, valid from tomorrow
    std::vector<uint8_t> other_ca;     // a self-signed CA that no store holds
    std::vector<uint8_t> orphan;       // serverAuth, issued by other_ca
    std::vector<uint8_t> self_signed;  // a self-signed leaf with serverAuth
    EVP_PKEY* client_key = nullptr;    // owned by the key cache
};
const ChainPki& chain_pki();

// The client certificate and its key as legacy PKCS#12 (RC2-40 and 3DES, SHA-1 MAC).
std::vector<uint8_t> chain_client_pkcs12(const std::string& password);

}  // namespace vexa_test
