// The SPEKE computations: limits, the hello block both ways, identity protection, the key
// pair, the public value check, the shared secret and the verifier.
#include <openssl/bn.h>

#include <cstring>

#include "vzlibFast.h"
#include "vzlibSpeke.h"
#include "vzlib_test_util.h"

namespace {

using vzlib_test::Bytes;

TEST(VzlibSpeke, GroupAndMethodLimits) {
    vzlibSpekeConfig c;
    EXPECT_EQ(c.AddGroup(3), -1);  // not a well-known group
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.AddGroup(i % 2 ? 14 : 2), 0);
    EXPECT_EQ(c.AddGroup(5), -1);  // a ninth
    EXPECT_EQ(c.AddMethod(2), -1);
    EXPECT_EQ(c.AddMethod(1), 0);
    EXPECT_EQ(c.AddMethod(0), 0);
    EXPECT_EQ(c.AddMethod(0), -1);  // a third
}

TEST(VzlibSpeke, HelloBlockBothWays) {
    vzlibSpekeConfig offer;
    offer.AddGroup(2);
    offer.AddGroup(14);
    offer.AddMethod(1);
    const Bytes block = vzlibSpekeWriteBlock(offer);
    EXPECT_EQ(block, (Bytes{5, 's', 'p', 'e', 'k', 'e', 0, 0x0A, 1, 0, 0, 0, 2, 1, 0, 0, 0, 0x0E, 1, 1}));
    vzlibSpekeConfig accept;
    accept.AddGroup(14);
    accept.AddGroup(2);
    accept.AddMethod(0);
    accept.AddMethod(1);
    const vzlibSpekeChoice c = vzlibSpekeReadBlock(block.data(), block.size(), accept);
    EXPECT_TRUE(c.present);
    EXPECT_EQ(c.group, 2);  // the first offered that is accepted
    EXPECT_EQ(c.method, 1);
    EXPECT_EQ(c.alert, 0);

    const struct {
        const char* name;
        Bytes block;
        bool present;
        int alert;
    } cases[] = {
        {"another name", {5, 's', 'p', 'a', 'k', 'e', 0, 0}, false, 0},
        {"name length 4", {4, 's', 'p', 'e', 'k'}, false, 0},
        {"skipped entries",
         {5, 's', 'p', 'e', 'k', 'e', 0, 18, 0, 0, 1, 9, 2, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0, 14, 1, 0},
         true,
         0},
        {"unknown entry type", {5, 's', 'p', 'e', 'k', 'e', 0, 5, 7, 0, 0, 0, 14, 1, 0}, true, 50},
        {"entry past its list", {5, 's', 'p', 'e', 'k', 'e', 0, 3, 1, 0, 0, 0, 14, 1, 0}, true, 50},
        {"list past the block", {5, 's', 'p', 'e', 'k', 'e', 0, 9, 1, 0, 0, 0, 14}, true, 50},
        {"no accepted group", {5, 's', 'p', 'e', 'k', 'e', 0, 5, 1, 0, 0, 0, 5, 1, 0}, true, 40},
        {"methods past the block", {5, 's', 'p', 'e', 'k', 'e', 0, 5, 1, 0, 0, 0, 14, 3, 0}, true, 50},
        {"no accepted method", {5, 's', 'p', 'e', 'k', 'e', 0, 5, 1, 0, 0, 0, 14, 0}, true, 40},
    };
    for (const auto& row : cases) {
        const vzlibSpekeChoice r = vzlibSpekeReadBlock(row.block.data(), row.block.size(), accept);
        EXPECT_EQ(r.present, row.present) << row.name;
        EXPECT_EQ(r.alert, row.alert) << row.name;
    }
}

TEST(VzlibSpeke, IdentityProtection) {
    uint8_t cr[32], sr[32], key[40];
    for (int i = 0; i < 32; ++i) {
        cr[i] = uint8_t(i);
        sr[i] = uint8_t(0xA0 + i);
    }
    const uint8_t dh_secret[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_TRUE(vzlibSpekeIdentityKey(dh_secret, sizeof dh_secret, cr, sr, key));
    for (auto [length, protected_length] :
         {std::pair{10u, 32u + 20}, std::pair{32u, 64u + 20}, std::pair{0u, 32u + 20}}) {
        Bytes identity(length);
        for (size_t i = 0; i < length; ++i) identity[i] = uint8_t('a' + i % 26);
        const Bytes block = vzlibSpekeProtectIdentity(key, cr, sr, identity);
        ASSERT_EQ(block.size(), protected_length) << length;
        Bytes back;
        ASSERT_TRUE(vzlibSpekeRecoverIdentity(key, cr, sr, block, back)) << length;
        EXPECT_EQ(back, identity);
        for (size_t at : {size_t(0), block.size() - 21, block.size() - 1}) {
            Bytes changed = block;
            changed[at] ^= 0x01;
            EXPECT_FALSE(vzlibSpekeRecoverIdentity(key, cr, sr, changed, back)) << length << " byte " << at;
        }
    }
    Bytes back;
    EXPECT_FALSE(vzlibSpekeRecoverIdentity(key, cr, sr, Bytes(20, 0), back));  // no more than a MAC
    uint8_t other[40];
    std::memcpy(other, key, 40);
    other[25] ^= 1;  // another key stream
    EXPECT_FALSE(
        vzlibSpekeRecoverIdentity(other, cr, sr, vzlibSpekeProtectIdentity(key, cr, sr, {1, 2, 3}), back));
}

struct Bn {
    BIGNUM* b;
    explicit Bn(BIGNUM* v) : b(v) {}
    ~Bn() { BN_clear_free(b); }
};

TEST(VzlibSpeke, KeysSecretAndVerifier) {
    const uint8_t *pb, *gb;
    size_t pn, gn;
    ASSERT_EQ(ssl_modp_group(14, &pb, &pn, &gb, &gn), 0);
    Bn p(BN_bin2bn(pb, int(pn), nullptr));
    Bn g(BN_new());
    BN_set_word(g.b, 7);  // stands for a password-derived generator
    Bn one(BN_new()), two(BN_new()), p1(BN_dup(p.b)), p2(BN_dup(p.b));
    BN_one(one.b);
    BN_set_word(two.b, 2);
    BN_sub_word(p1.b, 1);
    BN_sub_word(p2.b, 2);
    EXPECT_FALSE(vzlibSpekePublicValueOk(one.b, p.b));
    EXPECT_FALSE(vzlibSpekePublicValueOk(p1.b, p.b));
    EXPECT_FALSE(vzlibSpekePublicValueOk(p.b, p.b));
    EXPECT_TRUE(vzlibSpekePublicValueOk(two.b, p.b));
    EXPECT_TRUE(vzlibSpekePublicValueOk(p2.b, p.b));

    BIGNUM *xc, *yc, *xs, *ys;
    ASSERT_TRUE(vzlibSpekeKeyPair(p.b, g.b, false, &xc, &yc));
    ASSERT_TRUE(vzlibSpekeKeyPair(p.b, g.b, true, &xs, &ys));
    Bn xcb(xc), ycb(yc), xsb(xs), ysb(ys);
    EXPECT_LE(BN_num_bits(xc), 192);
    EXPECT_LE(BN_num_bits(xs), 192);
    EXPECT_FALSE(BN_is_bit_set(xs, 0));
    // public = g^(2x) mod p
    Bn two_x(BN_new()), expect(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    BN_lshift1(two_x.b, xc);
    BN_mod_exp(expect.b, g.b, two_x.b, p.b, ctx);
    BN_CTX_free(ctx);
    EXPECT_EQ(BN_cmp(expect.b, yc), 0);

    std::vector<uint8_t> client_secret, server_secret;
    uint8_t client_verifier[20], server_verifier[20];
    ASSERT_TRUE(vzlibSpekeSecretAndVerifier(ys, xc, p.b, yc, client_secret, client_verifier));
    ASSERT_TRUE(vzlibSpekeSecretAndVerifier(yc, xs, p.b, yc, server_secret, server_verifier));
    EXPECT_EQ(client_secret, server_secret);
    EXPECT_EQ(Bytes(client_verifier, client_verifier + 20), Bytes(server_verifier, server_verifier + 20));
    EXPECT_LE(client_secret.size(), pn);
    std::vector<uint8_t> s;
    uint8_t v[20];
    EXPECT_FALSE(vzlibSpekeSecretAndVerifier(p1.b, xc, p.b, yc, s, v));  // p - 1 from the peer
}

class VzlibSpekeSuites : public vzlib_test::LibraryTest {};

TEST_F(VzlibSpekeSuites, NotNegotiatedHere) {
    auto crypto = vzlib_test::make_crypto();
    for (uint16_t suite : {0x8001, 0x8002, 0x8003}) vzlibCryptoAddCipherSuite(crypto.get(), suite);
    auto id = vzlib_test::make_identity(crypto.get(), false);
    EXPECT_EQ(vzlibIdentityApply(id.get()), vzlibErrCipherList);
    SSL* s = SSL_new(SSL_CTX_new(TLS_client_method()));
    uint8_t b[4] = {1, 2, 3, 4};
    size_t n = 9;
    EXPECT_EQ(SSL_set_speke_identity(s, b, 4), -1);
    EXPECT_EQ(SSL_get_speke_identity(s, b, 4, &n), -1);
    EXPECT_EQ(SSL_set_speke_password_generator(s, b, 4), -1);
    EXPECT_EQ(SSL_set_speke_public_value(s, b, 4), -1);
    EXPECT_EQ(SSL_set_speke_shared_secret(s, b, 4), -1);
    SSL_CTX* ctx = SSL_get_SSL_CTX(s);
    EXPECT_EQ(ssl_ctx_add_speke_group(ctx, 14), 0);
    EXPECT_EQ(ssl_ctx_add_speke_identity_method(ctx, 1), 0);
    ASSERT_NE(vzlibSpekeConfigOf(ctx), nullptr);
    EXPECT_EQ(vzlibSpekeConfigOf(ctx)->groups.size(), 1u);
    SSL_free(s);
    SSL_CTX_free(ctx);
}

}  // namespace
