#include "vzlibSpeke.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "wlan_bytes.h"
#include "vzlibFast.h"
#include "vzlibPrf_OSSL.h"

namespace {

bool WellKnown(int group) {
    const uint8_t *p, *g;
    size_t n, gn;
    return ssl_modp_group(group, &p, &n, &g, &gn) == 0;
}

void FreeConfig(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<vzlibSpekeConfig*>(ptr);
}

int ConfigIndex() {
    static const int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeConfig);
    return idx;
}

vzlibSpekeConfig* EnsureConfig(SSL_CTX* ctx) {
    auto* c = static_cast<vzlibSpekeConfig*>(SSL_CTX_get_ex_data(ctx, ConfigIndex()));
    if (c == nullptr) {
        c = new vzlibSpekeConfig;
        if (SSL_CTX_set_ex_data(ctx, ConfigIndex(), c) != 1) {
            delete c;
            return nullptr;
        }
    }
    return c;
}

// client random ‖ server random
void Seed(const uint8_t cr[32], const uint8_t sr[32], uint8_t seed[64]) {
    std::memcpy(seed, cr, 32);
    std::memcpy(seed + 32, sr, 32);
}

bool Prf(const uint8_t* secret, size_t secret_length, const char* label, const uint8_t seed[64], uint8_t* out,
         size_t n) {
    return vzlibTls1Prf(secret, secret_length, reinterpret_cast<const uint8_t*>(label), std::strlen(label),
                        seed, 64, out, n);
}

// (block ‖ MAC) XOR PRF(K[20..40], "id encrypt", seed, n): the same for both directions.
bool Crypt(const uint8_t key[40], const uint8_t cr[32], const uint8_t sr[32], std::vector<uint8_t>& data) {
    uint8_t seed[64];
    Seed(cr, sr, seed);
    std::vector<uint8_t> stream(data.size());
    const bool ok = Prf(key + 20, 20, "id encrypt", seed, stream.data(), stream.size());
    for (size_t i = 0; ok && i < data.size(); ++i) data[i] ^= stream[i];
    OPENSSL_cleanse(stream.data(), stream.size());
    return ok;
}

bool Mac(const uint8_t key[40], const uint8_t* data, size_t n, uint8_t out[20]) {
    unsigned int len = 0;
    return HMAC(EVP_sha1(), key, 20, data, n, out, &len) != nullptr && len == 20;
}

// The entries of the block's list: a 2-byte length and as many bytes, skipped; a group's
// number; 8 bytes, skipped.
enum : uint8_t { kEntrySkippedData = 0, kEntryGroup = 1, kEntrySkippedEight = 2 };

// One entry of the list; a group the context accepts is chosen when none is yet. False for
// an entry of another type or one cut short.
bool ReadEntry(wlan::ByteReader& e, const vzlibSpekeConfig& accept, vzlibSpekeChoice& c) {
    uint8_t type = 0;
    uint16_t length = 0;
    uint32_t group = 0;
    e.u8(type);
    switch (type) {
        case kEntrySkippedData:
            return e.be16(length) && e.skip(length);
        case kEntryGroup:
            if (!e.be32(group)) return false;
            if (c.group < 0 &&
                std::find(accept.groups.begin(), accept.groups.end(), group) != accept.groups.end())
                c.group = int(group);
            return true;
        case kEntrySkippedEight:
            return e.skip(8);
        default:
            return false;
    }
}

}  // namespace

int vzlibSpekeConfig::AddGroup(int group) {
    if (groups.size() >= kMaxGroups || !WellKnown(group)) return -1;
    groups.push_back(uint32_t(group));
    return 0;
}

int vzlibSpekeConfig::AddMethod(int method) {
    if (methods.size() >= kMaxMethods || method < 0 || method > 1) return -1;
    methods.push_back(uint8_t(method));
    return 0;
}

int ssl_ctx_add_speke_group(SSL_CTX* ctx, int group) {
    vzlibSpekeConfig* c = EnsureConfig(ctx);
    return c ? c->AddGroup(group) : -1;
}

int ssl_ctx_add_speke_identity_method(SSL_CTX* ctx, int method) {
    vzlibSpekeConfig* c = EnsureConfig(ctx);
    return c ? c->AddMethod(method) : -1;
}

const vzlibSpekeConfig* vzlibSpekeConfigOf(const SSL_CTX* ctx) {
    return static_cast<const vzlibSpekeConfig*>(SSL_CTX_get_ex_data(ctx, ConfigIndex()));
}

std::vector<uint8_t> vzlibSpekeWriteBlock(const vzlibSpekeConfig& config) {
    std::vector<uint8_t> out = {5, 's', 'p', 'e', 'k', 'e'};
    wlan::ByteAppender w(out);
    w.be16(uint16_t(5 * config.groups.size()));
    for (uint32_t g : config.groups) {
        w.u8(kEntryGroup);
        w.be32(g);
    }
    w.u8(uint8_t(config.methods.size()));
    w.bytes(config.methods);
    return out;
}

vzlibSpekeChoice vzlibSpekeReadBlock(const uint8_t* p, size_t n, const vzlibSpekeConfig& accept) {
    vzlibSpekeChoice c;
    wlan::ByteReader r(p, n);
    uint8_t name_length = 0;
    const uint8_t* name = nullptr;
    if (!r.u8(name_length) || name_length != 5 || !r.bytes(5, name) || std::memcmp(name, "speke", 5) != 0)
        return c;
    c.present = true;
    uint16_t length = 0;
    wlan::ByteReader entries;
    if (!r.be16(length) || !r.sub(length, entries)) {
        c.alert = 50;
        return c;
    }
    while (entries.left() != 0) {
        if (!ReadEntry(entries, accept, c)) {
            c.alert = 50;
            return c;
        }
    }
    if (c.group < 0) {
        c.alert = 40;
        return c;
    }
    uint8_t count = 0;
    const uint8_t* methods = nullptr;
    if (!r.u8(count) || !r.bytes(count, methods)) {
        c.alert = 50;
        return c;
    }
    for (size_t i = 0; i < count && c.method < 0; ++i)
        for (uint8_t m : accept.methods)
            if (m == methods[i]) c.method = m;
    if (c.method < 0) c.alert = 40;
    return c;
}

bool vzlibSpekeIdentityKey(const uint8_t* secret, size_t secret_length, const uint8_t client_random[32],
                           const uint8_t server_random[32], uint8_t key[40]) {
    uint8_t seed[64];
    Seed(client_random, server_random, seed);
    return Prf(secret, secret_length, "id key expansion", seed, key, 40);
}

std::vector<uint8_t> vzlibSpekeProtectIdentity(const uint8_t key[40], const uint8_t client_random[32],
                                               const uint8_t server_random[32],
                                               const std::vector<uint8_t>& identity) {
    // The largest multiple of 32 not above length + 32: at least one pad count byte fits.
    const size_t n = (identity.size() + 32) & ~size_t(31);
    const size_t zeros = n - identity.size() - 1;
    if (zeros > 0xFF) return {};
    std::vector<uint8_t> out(identity);
    out.resize(n - 1, 0);
    out.push_back(uint8_t(zeros));
    uint8_t mac[20];
    if (!Mac(key, out.data(), out.size(), mac)) return {};
    out.insert(out.end(), mac, mac + 20);
    if (!Crypt(key, client_random, server_random, out)) return {};
    return out;
}

bool vzlibSpekeRecoverIdentity(const uint8_t key[40], const uint8_t client_random[32],
                               const uint8_t server_random[32], const std::vector<uint8_t>& block,
                               std::vector<uint8_t>& identity) {
    identity.clear();
    if (block.size() <= 20) return false;
    std::vector<uint8_t> plain(block);
    bool ok = Crypt(key, client_random, server_random, plain);
    const size_t body = plain.size() - 20;
    uint8_t mac[20];
    ok = ok && Mac(key, plain.data(), body, mac) && CRYPTO_memcmp(mac, plain.data() + body, 20) == 0;
    const size_t count = ok ? plain[body - 1] : 0;
    ok = ok && count <= plain.size() - 21;
    if (ok) identity.assign(plain.begin(), plain.begin() + long(plain.size() - count - 21));
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

bool vzlibSpekePublicValueOk(const BIGNUM* y, const BIGNUM* p) {
    BIGNUM* limit = BN_dup(p);
    const bool ok = limit != nullptr && BN_sub_word(limit, 1) == 1 && BN_cmp(y, BN_value_one()) > 0 &&
                    BN_cmp(y, limit) < 0;
    BN_free(limit);
    return ok;
}

bool vzlibSpekeKeyPair(const BIGNUM* p, const BIGNUM* g, bool clear_low_bit, BIGNUM** x, BIGNUM** pub) {
    *x = BN_secure_new();
    *pub = BN_new();
    BIGNUM* two_x = BN_secure_new();
    BN_CTX* ctx = BN_CTX_secure_new();
    bool ok = *x && *pub && two_x && ctx && BN_priv_rand(*x, 192, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1;
    if (ok && clear_low_bit) ok = BN_clear_bit(*x, 0) == 1;
    ok = ok && BN_lshift1(two_x, *x) == 1 && BN_mod_exp(*pub, g, two_x, p, ctx) == 1;
    BN_clear_free(two_x);
    BN_CTX_free(ctx);
    if (!ok) {
        BN_clear_free(*x);
        BN_free(*pub);
        *x = *pub = nullptr;
    }
    return ok;
}

bool vzlibSpekeSecretAndVerifier(const BIGNUM* peer, const BIGNUM* x, const BIGNUM* p,
                                 const BIGNUM* client_public, std::vector<uint8_t>& secret,
                                 uint8_t verifier[20]) {
    if (!vzlibSpekePublicValueOk(peer, p)) return false;
    BIGNUM* s = BN_secure_new();
    BN_CTX* ctx = BN_CTX_secure_new();
    bool ok = s && ctx && BN_mod_exp(s, peer, x, p, ctx) == 1;
    if (ok) {
        secret.resize(size_t(BN_num_bytes(s)));
        BN_bn2bin(s, secret.data());
        std::vector<uint8_t> client(size_t(BN_num_bytes(client_public)));
        BN_bn2bin(client_public, client.data());
        unsigned int n = 0;
        ok = HMAC(EVP_sha1(), secret.data(), int(secret.size()), client.data(), client.size(), verifier,
                  &n) != nullptr &&
             n == 20;
    }
    BN_clear_free(s);
    BN_CTX_free(ctx);
    return ok;
}

int SSL_set_speke_identity(SSL*, const uint8_t*, size_t) { return -1; }

int SSL_get_speke_identity(SSL*, uint8_t*, size_t, size_t* out_length) {
    if (out_length != nullptr) *out_length = 0;
    return -1;
}

int SSL_set_speke_password_generator(SSL*, const uint8_t*, size_t) { return -1; }

int SSL_set_speke_public_value(SSL*, const uint8_t*, size_t) { return -1; }

int SSL_set_speke_shared_secret(SSL*, const uint8_t*, size_t) { return -1; }
