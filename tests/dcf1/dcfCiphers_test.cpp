/*
 * Runs RC4, AES-CBC, AES key unwrapping and a SHA-1 based generator against published test
 * vectors, and checks how each behaves when it is called in pieces, called again or given bad
 * input. Vectors are hex text that Hex turns into bytes. Each object is keyed or seeded before
 * use, and a fresh one is made for each vector so that no cipher position carries over. Unwrapping
 * has no wrapping counterpart here, so WrapForTest builds the extra inputs from single AES block
 * calls. The define has to stand before the OpenSSL include to have any effect.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // the test wraps keys with the low-level AES block call

#include <gtest/gtest.h>
#include <openssl/aes.h>

#include <string>
#include <vector>

#include "crypto/dcfAES.h"
#include "dcfDeathTest.h"
#include "crypto/dcfFipsRngSha1.h"
#include "crypto/dcfRC4.h"
#include "dcfAESWrap.h"
#include "encodings/dcfHex.h"

namespace {

using Bytes = std::vector<byte>;

// Spaces are dropped first, so vectors can be written in groups. The buffer gets half the digit
// count, and the decoder must report exactly that many bytes. A mismatch fails the test but does
// not stop it, and the buffer is still returned.
Bytes Hex(const std::string& text) {
    std::string digits;
    for (char ch : text)
        if (ch != ' ') digits += ch;
    Bytes out(digits.size() / 2);
    EXPECT_EQ(dcfHexDecode(out.data(), out.size(), digits.c_str(), nullptr), out.size()) << text;
    return out;
}

// RFC 6229 section 2: key streams of RC4 for the keys 0x0102..., at the given offsets.
TEST(dcfRC4, KeyStreamOfRfc6229) {
    struct Case {
        const char* key;
        size_t offset;
        const char* stream;
    };
    const Case cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
        {"01020304050607", 768, "32828f91502b6291368de8081de36fc2"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
        {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    };
    for (const Case& c : cases) {
        const Bytes key = Hex(c.key);
        dcfRC4 rc4;
        rc4.SetKey(key.data(), uint32_t(key.size()));
        // RC4 XORs its key stream into the input, so encrypting zeros yields the key stream
        // itself. The buffer runs 16 bytes past the offset: for offset 240, 256 bytes are produced
        // and bytes 240 to 255 are compared.
        Bytes zeros(c.offset + 16, 0), out(c.offset + 16);
        rc4.Crypt(out.data(), zeros.data(), zeros.size());
        EXPECT_EQ(Bytes(out.begin() + long(c.offset), out.end()), Hex(c.stream)) << c.key << " @" << c.offset;
    }
}

TEST(dcfRC4, StreamContinuesAcrossCalls) {
    const Bytes key = Hex("0102030405");
    Bytes data(16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = byte(i * 7);
    dcfRC4 once, split;
    once.SetKey(key.data(), 5);
    split.SetKey(key.data(), 5);
    Bytes a(16), b(16);
    once.Crypt(a.data(), data.data(), 16);
    // The split of 10 and 6 bytes makes the second call start in mid-stream. It matches the single
    // 16-byte call only if the object keeps its position between calls.
    split.Crypt(b.data(), data.data(), 10);
    split.Crypt(b.data() + 10, data.data() + 10, 6);
    EXPECT_EQ(a, b);
}

// NIST SP 800-38A, F.2.1 (CBC-AES128.Encrypt) and F.2.2 (CBC-AES128.Decrypt).
TEST(dcfAES, CbcOfSp800_38A) {
    const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = Hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain =
        Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher =
        Hex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
    struct Case {
        const char* name;
        bool encrypt;
        // References, not copies: they bind to plain and cipher above, which outlive the table.
        const Bytes& in;
        const Bytes& want;
    };
    const Case cases[] = {{"F.2.1 encrypt", true, plain, cipher}, {"F.2.2 decrypt", false, cipher, plain}};
    for (const Case& c : cases) {
        dcfAES aes;
        // The key setup picks the direction; the CBC calls below are the same for both.
        if (c.encrypt)
            aes.SetEncryptKey(key.data());
        else
            aes.SetDecryptKey(key.data());
        const Bytes ivBefore = iv;
        Bytes out(c.in.size()), again(c.in.size());
        aes.CBC(out.data(), iv.data(), c.in.data(), c.in.size());
        EXPECT_EQ(out, c.want) << c.name;
        EXPECT_EQ(iv, ivBefore) << c.name;  // the caller's IV is not advanced
        // A second run on the same object with the same IV must give the same bytes, so no
        // chaining value may stay behind in the object.
        aes.CBC(again.data(), iv.data(), c.in.data(), c.in.size());
        EXPECT_EQ(again, out) << c.name;
    }
    Bytes out(plain.size());
    // The static forms take the key directly and need no object set up beforehand.
    dcfAES::DecryptCBC(out.data(), iv.data(), key.data(), cipher.data(), cipher.size());
    EXPECT_EQ(out, plain);
    dcfAES::EncryptCBC(out.data(), iv.data(), key.data(), plain.data(), plain.size());
    EXPECT_EQ(out, cipher);
}

TEST(dcfAES, PartialBlockStopsTheProcess) {
    const Bytes key(16, 1);
    dcfAES aes;
    aes.SetEncryptKey(key.data());
    byte buf[32] = {};
    // 17 leaves a remainder of 1 after one full block. The buffer holds 32 bytes, so the length is
    // wrong only as a multiple of the block size, not as a range.
    DCF_EXPECT_ASSERTION(aes.CBC(buf, key.data(), buf, 17), "nSize % AES_BLOCK_SIZE == 0");
}

// RFC 3394 section 4.1 to 4.6.
TEST(dcfAESWrap, UnwrapsTheExamplesOfRfc3394) {
    // Shorter keys are prefixes of this one: 32 hex digits give 16 bytes, 48 give 24, and the full
    // text gives 32.
    const std::string kek256 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    struct Case {
        const char* name;
        std::string kek;
        const char* key;
        const char* wrapped;
    };
    const Case cases[] = {
        {"4.1", kek256.substr(0, 32), "00112233445566778899AABBCCDDEEFF",
         "1FA68B0A8112B447 AEF34BD8FB5A7B82 9D3E862371D2CFE5"},
        {"4.2", kek256.substr(0, 48), "00112233445566778899AABBCCDDEEFF",
         "96778B25AE6CA435 F92B5B97C050AED2 468AB8A17AD84E5D"},
        {"4.3", kek256, "00112233445566778899AABBCCDDEEFF",
         "64E8C3F9CE0F5BA2 63E9777905818A2A 93C8191E7D6E8AE7"},
        {"4.4", kek256.substr(0, 48), "00112233445566778899AABBCCDDEEFF0001020304050607",
         "031D33264E15D332 68F24EC260743EDC E1C6C7DDEE725A93 6BA814915C6762D2"},
        {"4.5", kek256, "00112233445566778899AABBCCDDEEFF0001020304050607",
         "A8F9BC1612C68B3F F6E6F4FBE30E71E4 769C8B80A32CB895 8CD5D17D6B254DA1"},
        {"4.6", kek256, "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
         "28C9F404C4B810F4 CBCCB35CFB87F826 3F5786E2D80ED326 CBC7F0E71A99F43B FB988B9B7A02DD21"},
    };
    for (const Case& c : cases) {
        const Bytes kek = Hex(c.kek), key = Hex(c.key), wrapped = Hex(c.wrapped);
        dcfAESWrap wrap;
        wrap.SetKey(kek.data(), uint32_t(kek.size()));
        Bytes out(key.size(), 0xEE);
        // The length passed is that of the unwrapped key. The wrapped input is 8 bytes longer: 24
        // bytes for a 16-byte key in 4.1.
        EXPECT_TRUE(wrap.Unwrap(out.data(), uint32_t(key.size()), wrapped.data(), nullptr)) << c.name;
        EXPECT_EQ(out, key) << c.name;
        // One flipped bit anywhere fails the integrity check and leaves out untouched.
        for (size_t bit : {size_t(0), wrapped.size() * 8 - 1, size_t(70)}) {
            Bytes bad = wrapped;
            // Bit 0 hits the first byte, the last bit the final byte, and bit 70 is mask 0x40 in
            // byte 8, the start of the second 8-byte group.
            bad[bit / 8] ^= byte(1u << (bit % 8));
            Bytes untouched(key.size(), 0xEE);
            EXPECT_FALSE(wrap.Unwrap(untouched.data(), uint32_t(key.size()), bad.data(), nullptr)) << c.name;
            EXPECT_EQ(untouched, Bytes(key.size(), 0xEE)) << c.name;
        }
    }
}

// RFC 3394 section 2.2.1, index form, as a peer for lengths its examples do not cover.
Bytes WrapForTest(const Bytes& kek, const Bytes& key, const Bytes& iv) {
    // Expects a key whose length is a multiple of 8 and an IV of exactly 8 bytes, since the IV
    // fills the first half of the 16-byte block.
    AES_KEY k;
    AES_set_encrypt_key(kek.data(), int(kek.size() * 8), &k);
    const size_t m = key.size() / 8;
    Bytes a(iv), r(key), block(16);
    for (size_t j = 0; j < 6; ++j) {
        for (size_t i = 1; i <= m; ++i) {
            std::copy(a.begin(), a.end(), block.begin());
            std::copy(r.begin() + long(8 * (i - 1)), r.begin() + long(8 * i), block.begin() + 8);
            AES_encrypt(block.data(), block.data(), &k);
            // The step number runs from 1 to 6m without a gap: with m = 2, the first step of round
            // j = 1 has t = 3.
            const uint64_t t = m * j + i;
            // The step number is XORed in big-endian order, so t = 3 changes only a[7].
            for (int b = 0; b < 8; ++b) a[size_t(b)] = block[size_t(b)] ^ byte(t >> (56 - 8 * b));
            std::copy(block.begin() + 8, block.end(), r.begin() + long(8 * (i - 1)));
        }
    }
    // The result is the final 8-byte register followed by the key groups, hence 8 bytes longer
    // than the key.
    a.insert(a.end(), r.begin(), r.end());
    return a;
}

TEST(dcfAESWrap, LengthsAndInitialValues) {
    const Bytes kek = Hex("000102030405060708090A0B0C0D0E0F");
    dcfAESWrap wrap;
    wrap.SetKey(kek.data(), 16);
    const Bytes iv = Hex("0123456789ABCDEF"), dflt(8, 0xA6);
    struct Case {
        const char* name;
        // wrapIv goes into the wrapping and expectIv into the unwrapping; the last case lets them
        // differ so that the check must fail.
        Bytes key, wrapIv;
        const Bytes* expectIv;  // NULL: the default initial value
        bool ok;
    };
    const Case cases[] = {
        {"one semiblock", Hex("FEDCBA9876543210"), dflt, nullptr, true},
        {"own initial value", Hex("00112233445566778899AABBCCDDEEFF"), iv, &iv, true},
        {"wrong initial value", Hex("00112233445566778899AABBCCDDEEFF"), iv, nullptr, false},
    };
    for (const Case& c : cases) {
        const Bytes wrapped = WrapForTest(kek, c.key, c.wrapIv);
        Bytes out(c.key.size(), 0);
        EXPECT_EQ(wrap.Unwrap(out.data(), uint32_t(c.key.size()), wrapped.data(),
                              c.expectIv != nullptr ? c.expectIv->data() : nullptr),
                  c.ok)
            << c.name;
        // The output is compared only after success, as a refused unwrap yields no key.
        if (c.ok) {
            EXPECT_EQ(out, c.key) << c.name;
        }
    }
    // Lengths that are no positive multiple of 8 are refused without decrypting.
    const Bytes any(40, 0x11);
    byte out[32];
    // 7 is below one group and 12 lies between two multiples, while 0 is a multiple of 8 that must
    // be refused as well.
    for (uint32_t n : {0u, 7u, 12u}) EXPECT_FALSE(wrap.Unwrap(out, n, any.data(), nullptr)) << n;
}

TEST(dcfAESWrap, KeyLengthOtherThan16_24_32StopsTheProcess) {
    const Bytes kek(20, 0);
    dcfAESWrap wrap;
    // The text is matched as a regular expression, so the bars are escaped; a bare bar would mean
    // alternation.
    DCF_EXPECT_ASSERTION(wrap.SetKey(kek.data(), 20), "nSize == 16 \\|\\| nSize == 24 \\|\\| nSize == 32");
}

// FIPS 186-2 change notice 1, the general-purpose example (b = 160, XSEED = 0): two
// output blocks w0 and w1; and RFC 4186 appendix A: K_encr, K_aut, MSK and EMSK from the
// master key, drawn in pieces of 16, 16, 64 and 64 bytes.
TEST(dcfFipsRngSha1, OutputStreamOfTheStandardExamples) {
    struct Case {
        const char* name;
        const char* xkey;
        // The sizes add up to the stream length, 16 + 16 + 64 + 64 = 160 bytes in the second case.
        // A 16-byte draw ends inside a 20-byte output block, so the next draw must begin with the
        // 4 bytes left over.
        std::vector<size_t> pieces;
        const char* stream;
    };
    const Case cases[] = {
        {"FIPS 186-2 change notice",
         "bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6",
         {20, 20},
         "2070b3223dba372fde1c0ffc7b2e3b498b260614 3c6c18bacb0f6c55babb13788e20d737a3275116"},
        {"RFC 4186 A.",
         "e576d5ca332e9930018bf1baee2763c795b3c712",
         {16, 16, 64, 64},
         "536e5ebc4465582aa6a8ec9986ebb620 25af1942efcbf4bc72b3943421f2a974"
         "39d45aeaf4e30601983e972b6cfd46d1c363773365690d09cd44976b525f47d3"
         "a60a985e955c53b090b2e4b73719196a402542968fd14a888f46b9a7886e4488"
         "5949eab0fff69d52315c6c634fd14a7f0d52023d56f79698fa6596abeed4f93f"
         "bb48eb534d985414ceed0d9a8ed33c387c9dfdab92ffbdf240fcecf65a2c93b9"},
    };
    for (const Case& c : cases) {
        const Bytes xkey = Hex(c.xkey), want = Hex(c.stream);
        dcfFipsRngSha1 pieces, whole;
        pieces.Seed(xkey.data(), uint32_t(xkey.size()));
        whole.Seed(xkey.data(), uint32_t(xkey.size()));
        Bytes got;
        for (size_t n : c.pieces) {
            Bytes part(n);
            pieces.Generate(part.data(), n);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, want) << c.name;
        Bytes once(want.size());
        // An equally seeded generator drawn in one call must give the same stream, so the piece
        // boundaries have no influence on it.
        whole.Generate(once.data(), once.size());
        EXPECT_EQ(once, want) << c.name;
    }
}

}  // namespace
