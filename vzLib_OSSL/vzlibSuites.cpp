#include "vzlibSuites.h"

namespace {

constexpr vzlibSuite kSuites[] = {
    {0x0003, "EXP-RC4-MD5", true},
    {0x0004, "RC4-MD5", false},
    {0x0005, "RC4-SHA", false},
    {0x0006, "EXP-RC2-CBC-MD5", true},
    {0x0007, "IDEA-CBC-SHA", false},
    {0x0008, "EXP-DES-CBC-SHA", true},
    {0x0009, "DES-CBC-SHA", false},
    {0x000A, "DES-CBC3-SHA", false},
    {0x0011, "EXP-EDH-DSS-DES-CBC-SHA", true},
    {0x0012, "EDH-DSS-DES-CBC-SHA", false},
    {0x0013, "EDH-DSS-DES-CBC3-SHA", false},
    {0x0014, "EXP-EDH-RSA-DES-CBC-SHA", true},
    {0x0015, "EDH-RSA-DES-CBC-SHA", false},
    {0x0016, "EDH-RSA-DES-CBC3-SHA", false},
    {0x002F, "AES128-SHA", false},
    {0x0030, "DH-DSS-AES128-SHA", false},
    {0x0031, "DH-RSA-AES128-SHA", false},
    {0x0032, "DHE-DSS-AES128-SHA", false},
    {0x0033, "DHE-RSA-AES128-SHA", false},
    {0x0034, "ADH-AES128-SHA", false},
    {0x0035, "AES256-SHA", false},
    {0x0036, "DH-DSS-AES256-SHA", false},
    {0x0037, "DH-RSA-AES256-SHA", false},
    {0x0038, "DHE-DSS-AES256-SHA", false},
    {0x0039, "DHE-RSA-AES256-SHA", false},
    {0x003A, "ADH-AES256-SHA", false},
    {0x0060, "EXP1024-RC4-MD5", true},
    {0x0061, "EXP1024-RC2-CBC-MD5", true},
    {0x0062, "EXP1024-DES-CBC-SHA", true},
    {0x0063, "EXP1024-DHE-DSS-DES-CBC-SHA", true},
    {0x0064, "EXP1024-RC4-SHA", true},
    {0x0065, "EXP1024-DHE-DSS-RC4-SHA", true},
    {0x0066, "DHE-DSS-RC4-SHA", false},
    {0x8001, "SPEKE-RC4-SHA", false},
    {0x8002, "SPEKE-DES-CBC-SHA", false},
    {0x8003, "SPEKE-DES-CBC3-SHA", false},
};

// The historic lists first; this OpenSSL has none of their ciphers, so the AES suites it
// does have follow, or no identity could ever agree on a suite.
constexpr uint16_t kServerDefaults[] = {0x0016, 0x0013, 0x0066, 0x0015, 0x0012, 0x000A, 0x0005, 0x0004,
                                        0x0007, 0x0009, 0x0033, 0x0032, 0x002F, 0x0039, 0x0038, 0x0035};
constexpr uint16_t kClientExtra[] = {0x0063, 0x0065, 0x0060, 0x0062, 0x0061, 0x0064,
                                     0x0014, 0x0011, 0x0003, 0x0006, 0x0008};
constexpr size_t kHistoricServer = 10;  // the server list before the AES suites

}  // namespace

const vzlibSuite* vzlibFindSuite(uint16_t number) {
    for (const vzlibSuite& s : kSuites)
        if (s.number == number) return &s;
    return nullptr;
}

void vzlibDefaultSuites(bool server, dcfPrimitiveArray<uint16_t>& list) {
    list.SetSize(0);
    list.Append(kServerDefaults, kHistoricServer);
    if (!server) list.Append(kClientExtra, uint32_t(std::size(kClientExtra)));
    list.Append(kServerDefaults + kHistoricServer, uint32_t(std::size(kServerDefaults) - kHistoricServer));
}

std::string vzlibCipherString(SSL_CTX* ctx, const dcfPrimitiveArray<uint16_t>& list, bool server) {
    // A scratch connection tells which suites this build has (SSL_CIPHER_find).
    SSL* probe = SSL_new(ctx);
    std::string out;
    for (uint32_t i = 0; i < list.GetSize(); ++i) {
        const uint16_t n = *list.ElementAt(i);
        const vzlibSuite* s = vzlibFindSuite(n);
        if (s == nullptr || (server && s->exportGrade)) continue;
        const unsigned char id[2] = {uint8_t(n >> 8), uint8_t(n)};
        if (probe != nullptr && SSL_CIPHER_find(probe, id) == nullptr) continue;
        out += s->name;
        out += ':';
    }
    SSL_free(probe);
    return out;
}
