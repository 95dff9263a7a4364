// MD4, MD5, SHA-1 and HMAC against their standards' vectors, block-boundary lengths,
// piecewise feeding (OpenSSL's one-shot digests as the oracle) and key wiping.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfMD4.h"
#include "crypto/dcfMD5.h"
#include "crypto/dcfSHA1.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* p, size_t n) {
    // Local to this helper and unrelated to the kDigits further down, which is message text.
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so 0xAB becomes "ab" and a digest reads in the same order as the
        // published vectors.
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Copies by length, so a NUL inside the string is kept and the terminator is left out.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The parentheses matter: with braces the vector would hold the two values n and byte.
Bytes Repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }
// The message pattern of the block-boundary rows: byte i = 7 i + 3.
Bytes Pattern(size_t n) {
    Bytes b(n);
    // The value wraps at 256: index 36 gives 255 and index 37 gives 6. As 7 is odd, no value
    // repeats within 256 bytes, so a byte taken from the wrong place in a block changes the
    // digest.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

template <class H>
std::string OneShot(const Bytes& m) {
    uint8_t out[H::kDigestSize];
    // For an empty message data() may be null, and the length of 0 has to be enough for the hash
    // to accept it.
    H::Digest(out, m.data(), m.size());
    return Hex(out, sizeof(out));
}

// Feeds m in the given pieces, wrapping the piece list.
template <class H>
std::string Pieces(const Bytes& m, const std::vector<size_t>& pieces) {
    H h;
    h.Init();
    size_t at = 0;
    // Stops once the message is used up, so the list needs at least one nonzero piece or the loop
    // never ends. An empty message gets no Update call at all, which checks Final straight after
    // Init.
    for (size_t i = 0; at < m.size(); ++i) {
        // The last piece is cut to what is left. With pieces 65, 0 and 7 a message of 80 bytes is
        // fed as 65, 0, 7 and 8.
        size_t n = std::min(pieces[i % pieces.size()], m.size() - at);
        h.Update(m.data() + at, n);
        at += n;
        // A second empty update in a row, on top of the one just made; neither may disturb the
        // buffered bytes or the length.
        if (pieces[i % pieces.size()] == 0) h.Update(m.data() + at, 0);
    }
    uint8_t out[H::kDigestSize];
    h.Final(out);
    return Hex(out, sizeof(out));
}

struct Vector {
    const char* source;
    Bytes message;
    // Null in the FIPS 180 B and C rows, which give SHA-1 only; each digest is checked just where
    // its value is present.
    const char* md4;
    const char* md5;
    const char* sha1;  // nullptr where the source gives none
};

const std::string kDigits = "1234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The lengths around 64 test the padding, which needs one marker byte and eight length bytes. 55 +
// 9 is exactly 64 and fits one block; 56 + 9 is 65 and forces a second. 63, 64 and 65 bytes move
// the end of the message itself across the boundary.
const std::vector<Vector>& Vectors() {
    // Built on the first call, which a test makes after the namespace-scope strings it
    // concatenates have been constructed.
    static const std::vector<Vector> v = {
        {"RFC 1320/1321 A.5, FIPS 180", Text(""), "31d6cfe0d16ae931b73c59d7e0c089c0",
         "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"RFC 1320/1321 A.5", Text("a"), "bde52cb31de33e46245e05fbdbd6fb24",
         "0cc175b9c0f1b6a831c399e269772661", nullptr},
        {"RFC 1320/1321 A.5, FIPS 180 A", Text("abc"), "a448017aaf21d8525fc10ae87aa6729d",
         "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"RFC 1320/1321 A.5", Text("message digest"), "d9130a8164549fe818874806e1c7014b",
         "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        {"RFC 1320/1321 A.5", Text("abcdefghijklmnopqrstuvwxyz"), "d79e1c308aa5bbcdeea8ed63df412da9",
         "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        {"RFC 1320/1321 A.5", Text(kAlnum), "043f8582f241db351ce627e153e7f0e4",
         "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
        {"RFC 1320/1321 A.5",
         Text(kDigits + kDigits + kDigits + kDigits + kDigits + kDigits + kDigits + kDigits),
         "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        {"FIPS 180 B", Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), nullptr, nullptr,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"FIPS 180 C", Repeat('a', 1000000), nullptr, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // One-block and two-block endings.
        {"55 bytes", Pattern(55), "04d44dc3dbdcf7604f259009de6e352f", "52c0e574e1198de5fe3f8f11440dcb1b",
         "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {"56 bytes", Pattern(56), "cdbc435e37e7a468d04702cf9eba65bb", "46c9907fc908ee68b1e7b8e71286a518",
         "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
        {"63 bytes", Pattern(63), "45a8744e99878276c47927b0164921f4", "a62f6d59e837867693f042f5b8f5a236",
         "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
        {"64 bytes", Pattern(64), "87733dbe6c3fc125ee30897c751bd9d6", "7160b8fb5e9e4023d549c3971fbaeead",
         "bede92be29c3874e1b54ddc77988d606fc857a8e"},
        {"65 bytes", Pattern(65), "82dd3042d4378ef1b420f15c61975b8b", "70bd662e7aefbda85a0f7244167b7897",
         "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
    };
    return v;
}

TEST(DcfHash, StandardVectorsOneShotAndPiecewise) {
    // Pieces of 0 bytes, single bytes and pieces straddling block boundaries.
    const std::vector<std::vector<size_t>> splits = {{1}, {0, 3}, {63, 2}, {64}, {65, 0, 7}, {55, 9, 1}};
    for (const Vector& v : Vectors()) {
        SCOPED_TRACE(std::string(v.source) + ", length " + std::to_string(v.message.size()));
        if (v.md4 != nullptr) {
            EXPECT_EQ(OneShot<dcfMD4>(v.message), v.md4);
            uint8_t out[16];
            // The free function must agree with the static member, as callers may use either.
            dcfMD4Digest(out, v.message.data(), v.message.size());
            EXPECT_EQ(Hex(out, 16), v.md4);
        }
        if (v.md5 != nullptr) {
            EXPECT_EQ(OneShot<dcfMD5>(v.message), v.md5);
        }
        if (v.sha1 != nullptr) {
            EXPECT_EQ(OneShot<dcfSHA1>(v.message), v.sha1);
            uint8_t out[20];
            dcfSHA1Digest(out, v.message.data(), v.message.size());
            EXPECT_EQ(Hex(out, 20), v.sha1);
        }
        // The message of a million bytes is hashed in one shot only; in single bytes it would take
        // a million Update calls.
        if (v.message.size() > 100000) continue;
        for (const auto& split : splits) {
            if (v.md4 != nullptr) {
                EXPECT_EQ(Pieces<dcfMD4>(v.message, split), v.md4);
            }
            if (v.md5 != nullptr) {
                EXPECT_EQ(Pieces<dcfMD5>(v.message, split), v.md5);
            }
            if (v.sha1 != nullptr) {
                EXPECT_EQ(Pieces<dcfSHA1>(v.message, split), v.sha1);
            }
        }
    }
}

std::string Evp(const EVP_MD* md, const Bytes& m) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &n, md, nullptr), 1);
    return Hex(out, n);
}

TEST(DcfHash, RandomSplitsAgreeWithOpenSSL) {
    // The fixed seed makes every run use the same messages and splits, so a failure can be
    // repeated.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 200; ++round) {
        Bytes m(rng() % 700);
        for (auto& b : m) b = static_cast<uint8_t>(rng());
        std::vector<size_t> split;
        // The bound is drawn anew before each pass. The first pass runs whatever is drawn, and
        // there are at most six pieces, each of 0 to 129 bytes, enough to span two whole blocks in
        // one call.
        for (int i = 0; i < 1 + static_cast<int>(rng() % 6); ++i) split.push_back(rng() % 130);
        split.push_back(1);  // always progress
        SCOPED_TRACE("length " + std::to_string(m.size()));
        // MD4 is not compared here: recent OpenSSL releases keep it in the legacy provider, which
        // would have to be loaded first.
        EXPECT_EQ(Pieces<dcfMD5>(m, split), Evp(EVP_md5(), m));
        EXPECT_EQ(Pieces<dcfSHA1>(m, split), Evp(EVP_sha1(), m));
    }
}

TEST(DcfHash, ContextIsReusedAfterInit) {
    dcfSHA1 sha;
    uint8_t a[20], b[20];
    sha.Update("garbage", 7);
    sha.Final(a);
    // Has to reset the chaining state, the buffered bytes and the length count. If any of the 7
    // earlier bytes still counted, the digest of "abc" would come out wrong.
    sha.Init();
    sha.Update("abc", 3);
    sha.Final(b);
    EXPECT_EQ(Hex(b, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    dcfMD5 md5;
    md5.Update("garbage", 7);
    // The 20-byte buffer is reused; MD5 fills its first 16 bytes.
    md5.Final(a);
    md5.Init();
    md5.Update("abc", 3);
    md5.Final(a);
    EXPECT_EQ(Hex(a, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// The raw compression output: one padded block of a short message, compressed once from
// the initial state, is that message's digest.
TEST(DcfHash, Sha1RawStateIsTheCompressionFunction) {
    // 55 is the longest message whose padding still fits the same block: 55 + 1 + 8 = 64.
    for (size_t n : {0u, 3u, 55u}) {
        Bytes block = Pattern(n);
        block.push_back(0x80);
        block.resize(64, 0);
        const uint64_t bits = n * 8;
        // SHA-1 stores the bit count big-endian in the last eight bytes, so i = 0 puts the lowest
        // byte at index 63. Three bytes are 24 bits, which leaves 0x18 there and zeros before it.
        for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<uint8_t>(bits >> (8 * i));
        dcfSHA1 sha;
        sha.Init();
        sha.Update(block.data(), 64);
        uint8_t raw[20];
        // Read without Final, which would pad and compress a second block. The 64 bytes fed above
        // fill a block, so they must already have been compressed at this point.
        sha.GetRawState(raw);
        EXPECT_EQ(Hex(raw, 20), OneShot<dcfSHA1>(Pattern(n))) << n;
    }
}

// ---- HMAC

struct MacVector {
    const char* source;
    Bytes key;
    Bytes data;
    const char* mac;
};

Bytes Counting(uint8_t from, uint8_t to) {
    Bytes b;
    // The range includes both ends. The counter is an int because a uint8_t would wrap and never
    // pass an upper end of 255.
    for (int i = from; i <= to; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// Shorter than one block, while the text below is longer, so the hashed key is tried with both
// kinds of data.
const char kLargeKey[] = "Test Using Larger Than Block-Size Key - Hash Key First";
const char kLargeKeyAndData[] = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";

// Shows the call order an HMAC context needs: SetKey, then Init, any number of Updates, then
// Final. The 64 is the block size in bytes, which MD5 and SHA-1 share.
template <class H>
std::string Mac(const Bytes& key, const Bytes& data) {
    dcfHMAC<H, 64u> hmac;
    hmac.SetKey(key.data(), key.size());
    hmac.Init();
    hmac.Update(data.data(), data.size());
    uint8_t out[H::kDigestSize];
    hmac.Final(out);
    return Hex(out, sizeof(out));
}

TEST(DcfHmac, Rfc2202Md5) {
    const MacVector cases[] = {
        {"RFC 2202 2.1", Repeat(0x0b, 16), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {"RFC 2202 2.2", Text("Jefe"), Text("what do ya want for nothing?"),
         "750c783e6ab0b503eaa86e310a5db738"},
        {"RFC 2202 2.3", Repeat(0xaa, 16), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"RFC 2202 2.4", Counting(1, 25), Repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {"RFC 2202 2.5", Repeat(0x0c, 16), Text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {"RFC 2202 2.6", Repeat(0xaa, 80), Text(kLargeKey), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"RFC 2202 2.7", Repeat(0xaa, 80), Text(kLargeKeyAndData), "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const MacVector& c : cases) {
        EXPECT_EQ(Mac<dcfMD5>(c.key, c.data), c.mac) << c.source;
        // A new context for each row, so no key can carry over from the row before. The one-call
        // helper must give the same MAC as the separate steps.
        dcfHmacMd5Context hmac;
        uint8_t out[16];
        dcfHmacMd5(hmac, c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        EXPECT_EQ(Hex(out, 16), c.mac) << c.source;
    }
}

TEST(DcfHmac, Rfc2202Sha1) {
    const MacVector cases[] = {
        {"RFC 2202 3.1", Repeat(0x0b, 20), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 3.2", Text("Jefe"), Text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"RFC 2202 3.3", Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"RFC 2202 3.4", Counting(1, 25), Repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"RFC 2202 3.5", Repeat(0x0c, 20), Text("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {"RFC 2202 3.6", Repeat(0xaa, 80), Text(kLargeKey), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"RFC 2202 3.7", Repeat(0xaa, 80), Text(kLargeKeyAndData),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const MacVector& c : cases) {
        EXPECT_EQ(Mac<dcfSHA1>(c.key, c.data), c.mac) << c.source;
        dcfHmacSha1Context hmac;
        uint8_t out[20];
        dcfHmacSha1(hmac, c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        EXPECT_EQ(Hex(out, 20), c.mac) << c.source;
    }
}

std::string OpenSslHmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // HMAC returns null on failure, in which case out and n would not hold a result.
    EXPECT_NE(HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n), nullptr);
    return Hex(out, n);
}

// Keys up to the block size are used as they are; longer ones are hashed first.
TEST(DcfHmac, KeysAroundTheBlockSizeAgreeWithOpenSSL) {
    const Bytes data = Pattern(100);
    // 0 to 63 bytes are padded with zeros to a block, 64 fill it exactly, and 65 is the first
    // length that is replaced by its own digest.
    for (size_t n : {0u, 1u, 20u, 63u, 64u, 65u, 200u}) {
        const Bytes key = Pattern(n);
        EXPECT_EQ(Mac<dcfMD5>(key, data), OpenSslHmac(EVP_md5(), key, data)) << n;
        EXPECT_EQ(Mac<dcfSHA1>(key, data), OpenSslHmac(EVP_sha1(), key, data)) << n;
    }
}

TEST(DcfHmac, OneKeyManyMessages) {
    const Bytes key = Text("Jefe");
    const Bytes messages[] = {Text("what do ya want for nothing?"), Pattern(130), Text("")};
    dcfHmacSha1Context hmac;
    hmac.SetKey(key.data(), key.size());
    // SetKey is called once, outside this loop: Init has to restart from the stored key each time,
    // and Final must not destroy it.
    for (const Bytes& m : messages) {
        hmac.Init();
        // In pieces, with an empty one between.
        hmac.Update(m.data(), m.size() / 2);
        hmac.Update(m.data(), 0);
        // Taking the remainder rather than a second half keeps the last byte of an odd length. The
        // 130-byte message splits into 65 and 65, so both parts cross a block boundary.
        hmac.Update(m.data() + m.size() / 2, m.size() - m.size() / 2);
        uint8_t out[20];
        hmac.Final(out);
        EXPECT_EQ(Hex(out, 20), Mac<dcfSHA1>(key, m)) << m.size();
    }
}

// Everything behind the virtual-table pointer derives from the key: none of it may be
// left in memory once the object is gone.
template <class HMAC>
void ExpectWipedWhenDropped() {
    // The object lives in a plain byte array, so its memory can still be read after the destructor
    // has run; the alignment must be that of the class.
    alignas(HMAC) unsigned char storage[sizeof(HMAC)];
    // Bytes the object never writes, such as padding, then stay zero and cannot be mistaken for
    // leftover key material.
    memset(storage, 0, sizeof(storage));
    HMAC* h = ::new (storage) HMAC();
    const Bytes key = Repeat(0x5a, 20);
    h->SetKey(key.data(), key.size());
    h->Init();
    // There is no Final, so the object is dropped in mid-message, with key-dependent state and
    // these 11 bytes still inside.
    h->Update("secret data", 11);
    // Called by hand because placement new has no matching delete. The array has no destructor of
    // its own, so the object is not destroyed twice.
    h->~HMAC();
    size_t nonzero = 0;
    // Starts behind the virtual-table pointer, assumed to sit first in the object; it remains
    // after destruction and is no secret.
    for (size_t i = sizeof(void*); i < sizeof(storage); ++i) nonzero += storage[i] != 0;
    EXPECT_EQ(nonzero, 0u);
}

TEST(DcfHmac, KeyMaterialIsWipedWhenDropped) {
    ExpectWipedWhenDropped<dcfHmacSha1Context>();
    ExpectWipedWhenDropped<dcfHmacMd5Context>();
}

}  // namespace
