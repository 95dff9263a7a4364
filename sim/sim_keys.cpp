#include "sim_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tisim {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

Bytes hmac(const EVP_MD* md, ByteView key, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    HMAC(md, key.data(), int(key.size()), data.data(), data.size(), out.data(), &n);
    out.resize(n);
    return out;
}

// The legacy provider holds RC4; loading it by hand turns off the implicit default
// provider, so that one is loaded too.
EVP_CIPHER* rc4_cipher() {
    static std::once_flag once;
    static EVP_CIPHER* cipher = nullptr;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    });
    return cipher;
}

}  // namespace

SecureBytes prf_sha1(ByteView key, std::string_view label, ByteView data, size_t len) {
    SecureBytes input(label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), data.begin(), data.end());
    input.push_back(0);  // the counter
    SecureBytes out;
    for (uint8_t i = 0; out.size() < len; ++i) {
        input.back() = i;
        Bytes block = hmac(EVP_sha1(), key, input);
        out.insert(out.end(), block.begin(), block.end());
        OPENSSL_cleanse(block.data(), block.size());
    }
    out.resize(len);
    return out;
}

SecureBytes psk_of(std::string_view passphrase, ByteView ssid) {
    SecureBytes out(32);
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), int(passphrase.size()), ssid.data(), int(ssid.size()), 4096,
                           int(out.size()), out.data());
    return out;
}

SecureBytes pairwise_transient_key(ByteView pmk, const Mac& aa, const Mac& spa, ByteView anonce,
                                   ByteView snonce, size_t len) {
    Bytes data;
    const bool aa_first = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    const Mac& lo = aa_first ? aa : spa;
    const Mac& hi = aa_first ? spa : aa;
    data.insert(data.end(), lo.begin(), lo.end());
    data.insert(data.end(), hi.begin(), hi.end());
    const bool a_first =
        std::lexicographical_compare(anonce.begin(), anonce.end(), snonce.begin(), snonce.end());
    ByteView n1 = a_first ? anonce : snonce, n2 = a_first ? snonce : anonce;
    data.insert(data.end(), n1.begin(), n1.end());
    data.insert(data.end(), n2.begin(), n2.end());
    return prf_sha1(pmk, "Pairwise key expansion", data, len);
}

std::array<uint8_t, 16> pmkid_of(ByteView pmk, const Mac& aa, const Mac& spa) {
    Bytes data = {'P', 'M', 'K', ' ', 'N', 'a', 'm', 'e'};
    data.insert(data.end(), aa.begin(), aa.end());
    data.insert(data.end(), spa.begin(), spa.end());
    const Bytes h = hmac(EVP_sha1(), pmk, data);
    std::array<uint8_t, 16> out{};
    std::copy_n(h.begin(), 16, out.begin());
    return out;
}

Bytes hmac_of(unsigned version, ByteView key, ByteView data) {
    return hmac(version == 1 ? EVP_md5() : EVP_sha1(), key, data);
}

std::array<uint8_t, 16> key_mic(unsigned version, ByteView kck, ByteView frame) {
    const Bytes h = hmac_of(version, kck, frame);
    std::array<uint8_t, 16> out{};
    std::copy_n(h.begin(), 16, out.begin());
    return out;
}

Bytes aes_wrap(ByteView kek, ByteView plain) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    Bytes out(plain.size() + 8);
    int n = 0, m = 0;
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, kek.data(), nullptr);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m);
    out.resize(size_t(n + m));
    return out;
}

std::optional<SecureBytes> aes_unwrap(ByteView kek, ByteView wrapped) {
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0 || kek.size() != 16) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    SecureBytes out(wrapped.size());
    int n = 0, m = 0;
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, kek.data(), nullptr);
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, wrapped.data(), int(wrapped.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        return std::nullopt;
    out.resize(size_t(n + m));
    return out;
}

Bytes rc4(ByteView key, ByteView data, size_t skip) {
    if (!rc4_cipher()) return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex2(ctx.get(), rc4_cipher(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size()));
    EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), nullptr, nullptr);
    int n = 0;
    Bytes discard(skip);
    if (skip) EVP_EncryptUpdate(ctx.get(), discard.data(), &n, discard.data(), int(skip));
    Bytes out(data.size());
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), int(data.size()));
    return out;
}

Bytes encode_key_frame(const KeyFrame& f) {
    Bytes p;
    p.reserve(kKeyFrameMin + f.data.size());
    ByteWriter w(p);
    w.u8(f.protocol);
    w.u8(3);  // EAPOL-Key
    w.be16(uint16_t(kKeyFrameMin - 4 + f.data.size()));
    w.u8(f.descriptor);
    w.be16(f.info);
    w.be16(f.key_length);
    w.be64(f.replay);
    w.bytes(f.nonce);
    w.bytes(f.iv);
    w.le64(f.rsc);
    w.bytes(f.id);
    w.bytes(f.mic);
    w.be16(uint16_t(f.data.size()));
    w.bytes(f.data);
    return p;
}

std::optional<KeyFrame> decode_key_frame(ByteView b) {
    ByteReader r(b), body;
    KeyFrame f;
    uint8_t type = 0;
    uint16_t body_len = 0, data_len = 0;
    const uint8_t* data = nullptr;
    if (!r.u8(f.protocol) || !r.u8(type) || !r.be16(body_len) || type != 3) return std::nullopt;
    // The fixed fields lie inside the length the header gives, the key data as well.
    if (body_len + 4u < kKeyFrameMin || !r.sub(body_len, body)) return std::nullopt;
    body.u8(f.descriptor);
    body.be16(f.info);
    body.be16(f.key_length);
    body.be64(f.replay);
    body.copy(f.nonce.data(), f.nonce.size());
    body.copy(f.iv.data(), f.iv.size());
    body.le64(f.rsc);
    body.copy(f.id.data(), f.id.size());
    body.copy(f.mic.data(), f.mic.size());
    if (!body.be16(data_len) || !body.bytes(data_len, data)) return std::nullopt;
    f.data.assign(data, data + data_len);
    return f;
}

void sign_key_frame(Bytes& frame, unsigned version, ByteView kck) {
    std::fill_n(frame.begin() + kMicOffset, 16, 0);
    const auto mic = key_mic(version, kck, frame);
    std::copy(mic.begin(), mic.end(), frame.begin() + kMicOffset);
}

bool key_frame_mic_ok(ByteView frame, unsigned version, ByteView kck) {
    if (frame.size() < kKeyFrameMin) return false;
    const size_t len = std::min(frame.size(), size_t(wlan::load_be16(&frame[2])) + 4);
    Bytes copy(frame.begin(), frame.begin() + ptrdiff_t(len));
    std::fill_n(copy.begin() + kMicOffset, 16, 0);
    const auto mic = key_mic(version, kck, copy);
    return CRYPTO_memcmp(mic.data(), frame.data() + kMicOffset, 16) == 0;
}

}  // namespace tisim
