// Arbitrary EAP-SIM/AKA messages, and arbitrary plaintext inside AT_ENCR_DATA: every reader
// stays inside its bytes (exact heap copies, so a read past them is caught), a failed step
// ends the walk, and what the readers accept keeps the checked shape.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/dcfAES.h"
#include "radEapSimAka.h"

namespace {

const byte kMK[20] = {0x11};
const byte kKencr[16] = {0x53, 0x6e, 0x5e, 0xbc, 0x44, 0x65, 0x58, 0x2a,
                         0xa6, 0xa8, 0xec, 0x99, 0x86, 0xeb, 0xb6, 0x20};
const byte kKaut[16] = {0x25, 0xaf, 0x19, 0x42};
const byte kIV[16] = {0x9e, 0x18, 0xb0, 0xc2};

void Walk(radEapSimAkaEncrDataParser& reader) {
    while (!reader.AtEnd()) {
        if (!reader.Next()) return;
        const byte type = reader.GetType();
        if (type == radEapSimDefs::AT_PADDING) abort();  // accepted padding is taken out
        if (type != radEapSimDefs::AT_NEXT_PSEUDONYM && type != radEapSimDefs::AT_NEXT_REAUTH_ID) continue;
        dcfSecureByteArray text;
        reader.GetIdentityText(text);
        if (text.GetSize() < 3 || text.GetData()[text.GetSize() - 1] != 0) abort();
        if (type == radEapSimDefs::AT_NEXT_PSEUDONYM &&
            strchr(reinterpret_cast<const char*>(text.GetData()), '@'))
            abort();
    }
}

void ParseMessage(const byte* packet, uint32_t size, const radEapSimAkaCryptoBase& crypto) {
    radEapSimParser parser;
    if (!parser.Attach(packet, size)) {
        if (size >= 8) abort();
        return;
    }
    byte code, id, type, subtype;
    uint16_t length;
    if (parser.ParseHeader(code, id, length, type, subtype) && length > size) abort();
    while (!parser.AtEnd()) {
        if (!parser.Next()) return;
        if (parser.GetValue() + parser.GetValueLength() > packet + size) abort();
        if (parser.GetType() == radEapSimDefs::AT_MAC && parser.GetValueLength() == 16)
            (void)crypto.VerifyMac(packet, size, parser.GetValue(), nullptr, 0);
    }
    radEapSimEncrDataParser encrypted;
    if (parser.DecryptEncryptedData(crypto, encrypted)) Walk(encrypted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    radEapSimCrypto crypto;
    crypto.SetKeys(kMK, kKencr, kKaut);

    // The input as a received message.
    std::unique_ptr<byte[]> message(new byte[size == 0 ? 1 : size]);
    if (size != 0) memcpy(message.get(), data, size);
    ParseMessage(message.get(), uint32_t(size), crypto);

    // The input, cut to whole blocks, as the plaintext of AT_ENCR_DATA under the fixed keys.
    const uint32_t plain = uint32_t(size > 1008 ? 1008 : size) & ~15u;
    const uint32_t total = 8 + 20 + 4 + plain;
    std::unique_ptr<byte[]> request(new byte[total]);
    byte* p = request.get();
    const byte header[8] = {1, 1, byte(total >> 8), byte(total), 18, 13, 0, 0};
    memcpy(p, header, 8);
    const byte iv[4] = {radEapSimDefs::AT_IV, 5, 0, 0};
    memcpy(p + 8, iv, 4);
    memcpy(p + 12, kIV, 16);
    const byte encr[4] = {radEapSimDefs::AT_ENCR_DATA, byte(1 + plain / 4), 0, 0};
    memcpy(p + 28, encr, 4);
    if (plain != 0) dcfAES::EncryptCBC(p + 32, kIV, kKencr, data, plain);
    ParseMessage(request.get(), total, crypto);
    return 0;
}
