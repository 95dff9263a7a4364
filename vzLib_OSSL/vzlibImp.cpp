#include "vzlibImp.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "dcf/dcfEndian.h"
#include "wlan_bytes.h"
#include "vzlibFast.h"
#include "vzlibPrf_OSSL.h"
#include "vzlibSslHooks.h"

namespace {

struct MethodName {
    const char* name;
    int index;
};
constexpr MethodName kNames[] = {{"TLS", 0}, {"TTLS", 1}, {"PEAP", 3}, {"FAST", 4}};
constexpr vzlibMethodEntry kDefaultMethods[vzlibSession::kMethods] = {
    {13, 0}, {21, 0}, {255, 0}, {25, 0}, {43, 0}};

int MethodIndex(const char* name) {
    if (name == nullptr) return -1;
    for (const MethodName& m : kNames)
        if (strcasecmp(m.name, name) == 0) return m.index;
    return -1;
}

enum : uint8_t { kRequest = 1, kResponse = 2, kSuccess = 3, kFailure = 4, kNakType = 3, kTlvType = 33 };

}  // namespace

vzlibSession::vzlibSession(int side, vzlibIdentity* identity) : m_nSide(side), m_identity(identity) {
    std::memcpy(m_methods, kDefaultMethods, sizeof m_methods);
    m_framer.m_bServer = side == 1 ? 1 : 0;
}

vzlibSession::~vzlibSession() { m_connection.reset(); }

bool vzlibSession::ReadHeader(const uint8_t* packet, uint32_t length, uint8_t* code, uint8_t* id,
                              uint32_t* size) {
    wlan::ByteReader r(packet, length);
    uint8_t c = 0, i = 0;
    uint16_t n = 0;
    if (!r.u8(c) || !r.u8(i) || !r.be16(n)) return false;
    *code = c;
    *id = i;
    *size = n;
    return *size >= 4 && *size <= length;
}

int vzlibSession::AllowEapType(const char* name) {
    const int i = MethodIndex(name);
    if (i < 0) return vzlibErrUnknownEapType;
    if (m_methods[i].enabled) return vzlibErrEapTypeEnabled;
    m_methods[i].enabled = 1;
    m_enabled[m_nEnabled++] = i;
    return vzlibOk;
}

int vzlibSession::SetEapTypeNumber(const char* name, int number) {
    const int i = MethodIndex(name);
    if (i < 0) return vzlibErrUnknownEapType;
    m_methods[i].type = byte(number);
    return vzlibOk;
}

void vzlibSession::Choose(int i) {
    m_nChosen = i;
    const bool versioned = i == kPeap || i == kFast;
    m_framer.SetType(m_methods[i].type, versioned);
    if (i == kPeap) m_framer.m_nVersion = m_framer.m_nMaxVersion;
    if (i == kFast) m_framer.m_nVersion = 1;
    if (m_connection && m_connection->m_pSsl)
        SSL_set_eap_fast_mode(m_connection->m_pSsl, m_methods[i].type == 43);
}

int vzlibSession::TakeTls(const uint8_t* data, size_t length) {
    if (length > m_nMaxMessage - m_nCollected) return vzlibFailure;
    m_nCollected += uint32_t(length);
    return m_connection->Input(data, uint32_t(length));
}

void vzlibSession::EnteredTransmitFirst() {
    if (!m_bComplete && m_connection->m_nState == kConnData) m_bComplete = 1;
    if (m_bComplete && !m_bFlushed) {
        m_connection->CollectOutput();
        if (!m_framer.HasOutput()) m_bFlushed = 1;
    }
}

int vzlibSession::Start() {
    if (m_connection) return vzlibFailure;
    vzlibTlsContext* ctx = &m_identity->m_context;
    m_connection = std::make_unique<vzlibTlsConnection>(ctx, this);
    vzlibTlsConnection& c = *m_connection;
    if (m_nEmptyDh == 0 && m_dhPrime.GetSize() != 0 && m_dhGenerator.GetSize() != 0)
        c.SetDh(vzlibDhFromBytes(m_dhPrime.GetData(), m_dhPrime.GetSize(), m_dhGenerator.GetData(),
                                 m_dhGenerator.GetSize()));
    c.m_nResumptionLifetime = m_nResumptionLifetime;
    c.m_pfnVerify = m_pfnVerify;
    c.m_pVerifyArg = m_pVerifyArg;
    c.m_pfnPostVerify = m_pfnPostVerify;
    c.m_pPostVerifyArg = m_pPostVerifyArg;
    c.m_pfnPacOpaque = m_pfnPacOpaque;
    c.m_pPacOpaqueArg = m_pPacOpaqueArg;
    c.m_pLookupSession = this;
    c.m_pfnSign = m_pfnSign;
    c.m_pSignArg = m_pSignArg;
    const int rc = c.Open();
    if (rc != vzlibOk) {
        m_connection.reset();
        return rc;
    }
    if (m_nChosen >= 0) Choose(m_nChosen);
    return vzlibOk;
}

int vzlibSession::WriteInner(const uint8_t* bytes, uint32_t length) {
    if (!m_connection) return vzlibFailure;
    m_framer.m_bInnerWritten = 1;
    if (!IsPeapV0()) return m_connection->WriteInner(bytes, length);
    uint8_t code, id;
    uint32_t size;
    if (!ReadHeader(bytes, length, &code, &id, &size)) return vzlibFailure;
    m_framer.m_nInnerId = id;
    if (code == kSuccess || code == kFailure) {
        // The result becomes an EAP-TLV packet with a Result TLV (mandatory, type 3).
        const uint8_t tlv[11] = {uint8_t(m_nSide == 0 ? kResponse : kRequest),
                                 id,
                                 0,
                                 11,
                                 kTlvType,
                                 0x80,
                                 0x03,
                                 0,
                                 2,
                                 0,
                                 uint8_t(code == kSuccess ? 1 : 2)};
        return m_connection->WriteInner(tlv, sizeof tlv);
    }
    if (code != kRequest && code != kResponse) return vzlibFailure;
    return m_connection->WriteInner(bytes + 4, size - 4);
}

int vzlibSession::ReadInner(uint8_t* buffer, uint32_t capacity, uint32_t* out_length) {
    if (!m_connection) return vzlibFailure;
    dcfSecureByteArray data;
    data.Assign(m_inner);
    m_inner.Clear();
    *out_length = 0;
    if (data.GetSize() == 0) return vzlibOk;
    if (!IsPeapV0()) {
        *out_length = data.GetSize();
        if (capacity < data.GetSize()) return vzlibErrBufferTooSmall;
        std::memcpy(buffer, data.GetData(), data.GetSize());
        return vzlibOk;
    }
    const uint8_t* d = data.GetData();
    const uint32_t n = data.GetSize();
    if (SSL_session_reused(m_connection->m_pSsl)) m_framer.m_bInnerHeader = 1;
    // A whole EAP-TLV Result comes back as EAP Success or Failure.
    if (m_framer.m_bInnerHeader && n > 5 + 4 && (d[0] == kRequest || d[0] == kResponse) && d[4] == kTlvType &&
        (dcfReadBigEndian16(d + 5) & 0x3FFF) == 3 && dcfReadBigEndian16(d + 7) > 1 && n >= 11) {
        *out_length = 4;
        if (capacity < 4) return vzlibErrBufferTooSmall;
        // The status is the TLV's 16-bit value: 1 alone is success.
        const uint8_t result[4] = {uint8_t(dcfReadBigEndian16(d + 9) == 1 ? kSuccess : kFailure), d[1], 0, 4};
        std::memcpy(buffer, result, 4);
        return vzlibOk;
    }
    uint8_t code = kResponse;
    if (m_nSide == 0) {
        ++m_framer.m_nInnerId;
        code = kRequest;
    }
    *out_length = n + 4;
    if (capacity < n + 4 || n + 4 > 0xFFFF) return vzlibErrBufferTooSmall;
    buffer[0] = code;
    buffer[1] = m_framer.m_nInnerId;
    dcfStoreBigEndian16(buffer + 2, uint16_t(n + 4));
    std::memcpy(buffer + 4, d, n);
    m_framer.m_bInnerHeader = 1;
    return vzlibOk;
}

// One packet's TLS data through the framer, in the session's mode: a whole message (or an
// empty packet answering the last fragment sent) moves the session to TRANSMIT_FIRST, a
// fragment is only collected.
int vzlibSession::ReceiveTls(const uint8_t* body, uint32_t length) {
    const uint8_t* data;
    size_t n;
    switch (m_framer.Parse(body, length, &data, &n)) {
        case kParseComplete:
            if (m_nMode != IOMODE_RECEIVE || TakeTls(data, n) != vzlibOk) return vzlibFailure;
            m_nCollected = 0;
            if (m_connection->Pump() != vzlibOk) return vzlibFailure;
            break;
        case kParseFragment:
            if (m_nMode != IOMODE_RECEIVE) return vzlibFailure;
            return TakeTls(data, n);
        case kParseStart:
            if (TakeStart(data, n) != vzlibOk) return vzlibFailure;
            break;
        case kParseEmpty:
            if (m_nMode == IOMODE_TRANSMIT_MORE) return vzlibOk;
            if (m_nMode != IOMODE_RECEIVE) return vzlibFailure;
            break;
        default:
            return vzlibFailure;
    }
    m_nMode = IOMODE_TRANSMIT_FIRST;
    EnteredTransmitFirst();
    return vzlibOk;
}

// RECEIVE acknowledges a fragment. TRANSMIT_FIRST collects the connection's output; with
// none the side decides (NothingToTransmit), else the fragments follow in TRANSMIT_MORE
// until the last, which returns to RECEIVE.
int vzlibSession::BuildFramed(uint8_t* buffer, uint32_t capacity) {
    const uint8_t code = m_nSide == 0 ? kResponse : kRequest;
    int n = -1;
    switch (m_nMode) {
        case IOMODE_RECEIVE:
            return m_framer.BuildAck(code, m_nIdentifier, buffer, capacity);
        case IOMODE_TRANSMIT_FIRST:
            m_connection->CollectOutput();
            if (!m_framer.HasOutput()) return NothingToTransmit(buffer, capacity);
            m_nMode = IOMODE_TRANSMIT_MORE;
            [[fallthrough]];
        case IOMODE_TRANSMIT_MORE:
            n = m_framer.BuildFragment(code, m_nIdentifier, buffer, capacity);
            if (n > 0 && m_framer.LastFragmentSent()) m_nMode = IOMODE_RECEIVE;
            return n;
        default:
            return -1;
    }
}

int vzlibSession::Emitted(int length, uint32_t* out_length) {
    if (length < 0) return vzlibFailure;
    *out_length = uint32_t(length);
    return vzlibOk;
}

int vzlibSession::GetState() const {
    if (!m_bComplete) return 0;
    int bits = 1;
    if (Tunnelled() && m_nMode == IOMODE_TRANSMIT_FIRST) bits |= 2;
    if (m_bFlushed) bits |= 4;
    return bits;
}

// ---- client ----

int vzlibSessionClient::TakeStart(const uint8_t* data, size_t length) {
    if (m_nMode != IOMODE_NEGOTIATE) return vzlibFailure;
    if (m_pfnStart && m_pfnStart(m_pStartArg, data, uint32_t(length)) != 0) return vzlibFailure;
    return m_connection->Pump();
}

// The server's whole message was taken and nothing answers it yet: acknowledged.
int vzlibSessionClient::NothingToTransmit(uint8_t* buffer, uint32_t capacity) {
    const int n = m_framer.BuildAck(kResponse, m_nIdentifier, buffer, capacity);
    if (n > 0) m_nMode = IOMODE_RECEIVE;
    return n;
}

int vzlibSessionClient::ProcessPacket(const uint8_t* packet, uint32_t length) {
    if (!m_connection) return vzlibFailure;
    uint8_t code, id;
    uint32_t size;
    if (!ReadHeader(packet, length, &code, &id, &size) || code != kRequest || size < 5) return vzlibFailure;
    m_nIdentifier = id;
    if (m_nMode == IOMODE_NEGOTIATE) {
        int found = -1;
        for (int k = 0; k < m_nEnabled && found < 0; ++k)
            if (m_methods[m_enabled[k]].type == packet[4]) found = m_enabled[k];
        if (found < 0) return vzlibOk;  // answered by a Nak
        Choose(found);
    }
    return ReceiveTls(packet + 5, size - 5);
}

int vzlibSessionClient::BuildPacket(uint8_t* buffer, uint32_t capacity, uint32_t* out_length) {
    *out_length = 0;
    if (!m_connection || buffer == nullptr) return vzlibFailure;
    if (m_nMode != IOMODE_NEGOTIATE) return Emitted(BuildFramed(buffer, capacity), out_length);
    if (m_nNextNak >= m_nEnabled) return vzlibFailure;
    const int n =
        vzlibEapTlsFramer::BuildNak(m_nIdentifier, m_methods[m_enabled[m_nNextNak]].type, buffer, capacity);
    if (n > 0) ++m_nNextNak;
    return Emitted(n, out_length);
}

// ---- server ----

// Nothing more to send is the end once the handshake is done: no packet, DONE.
int vzlibSessionServer::NothingToTransmit(uint8_t*, uint32_t) {
    if (m_connection->m_nState != kConnData) return vzlibFailure;
    m_nMode = IOMODE_DONE;
    return 0;
}

int vzlibSessionServer::ProcessPacket(const uint8_t* packet, uint32_t length) {
    if (!m_connection) return vzlibFailure;
    uint8_t code, id;
    uint32_t size;
    if (!ReadHeader(packet, length, &code, &id, &size) || code != kResponse || id != m_nIdentifier ||
        size < 5)
        return vzlibFailure;
    if (m_nMode == IOMODE_NEGOTIATE) {
        if (packet[4] == kNakType) return vzlibFailure;
        m_nMode = IOMODE_RECEIVE;
    }
    return ReceiveTls(packet + 5, size - 5);
}

int vzlibSessionServer::BuildPacket(uint8_t* buffer, uint32_t capacity, uint32_t* out_length) {
    *out_length = 0;
    if (!m_connection || buffer == nullptr) return vzlibFailure;
    ++m_nIdentifier;
    if (m_nMode != IOMODE_NEGOTIATE) return Emitted(BuildFramed(buffer, capacity), out_length);
    if (m_nEnabled == 0) return vzlibErrNoEapType;
    Choose(m_enabled[0]);
    return Emitted(m_framer.BuildStart(kRequest, m_nIdentifier, buffer, capacity), out_length);
}

// ---- identities make sessions ----

int vzlibIdentityClient::CreateSession(vzlibSession** out) {
    auto* s = new (std::nothrow) vzlibSessionClient(this);
    *out = s;
    if (s == nullptr) return vzlibErrNoMemory;
    s->m_nResumptionLifetime = m_nResumptionLifetime;
    return vzlibOk;
}

int vzlibIdentityServer::CreateSession(vzlibSession** out) {
    *out = new (std::nothrow) vzlibSessionServer(this);
    return *out != nullptr ? vzlibOk : vzlibErrNoMemory;
}

int vzlibIdentityCreateSession(vzlibIdentity* identity, vzlibSession** out) {
    return identity->CreateSession(out);
}

// ---- flat session entries ----

namespace {
vzlibTlsConnection* Connection(vzlibSession* s) { return s->m_connection.get(); }
bool InData(vzlibSession* s) { return s->m_connection && s->m_connection->m_nState == kConnData; }
// An open connection holds the session's verify hooks: one set while it is open takes
// effect at once.
void ShareVerifyHooks(vzlibSession* s) {
    vzlibTlsConnection* c = Connection(s);
    if (c == nullptr) return;
    c->m_pfnVerify = s->m_pfnVerify;
    c->m_pVerifyArg = s->m_pVerifyArg;
    c->m_pfnPostVerify = s->m_pfnPostVerify;
    c->m_pPostVerifyArg = s->m_pPostVerifyArg;
    c->InstallVerifyHooks();
}
}  // namespace

int vzlibSessionAddRef(vzlibSession* session) {
    session->AddRef();
    return vzlibOk;
}

int vzlibSessionRelease(vzlibSession* session) {
    session->Release();
    return vzlibOk;
}

int vzlibSessionAllowEapType(vzlibSession* session, const char* name) { return session->AllowEapType(name); }

int vzlibSessionSetEapTypeNumber(vzlibSession* session, const char* name, int number) {
    return session->SetEapTypeNumber(name, number);
}

int vzlibSessionSetVersionRange(vzlibSession* session, int minimum, int maximum) {
    session->m_framer.m_nMinVersion = byte(minimum);
    session->m_framer.m_nMaxVersion = byte(maximum < 1 ? maximum : 1);
    return vzlibOk;
}

int vzlibSessionGetVersion(vzlibSession* session, int* version) {
    if (!session->m_framer.m_bVersionNegotiated) return vzlibFailure;
    *version = session->m_framer.m_nVersion;
    return vzlibOk;
}

int vzlibSessionSetMaxMessageSize(vzlibSession* session, uint32_t bytes) {
    return session->SetMaxMessageSize(bytes);
}

int vzlibSessionSetResumptionLifetime(vzlibSession* session, int seconds) {
    session->m_nResumptionLifetime = seconds;
    return vzlibOk;
}

int vzlibSessionSetDhParameters(vzlibSession* session, const uint8_t* prime, uint32_t prime_length,
                                const uint8_t* generator, uint32_t generator_length) {
    session->m_dhPrime.Assign(prime, prime_length);
    session->m_dhGenerator.Assign(generator, generator_length);
    session->m_nEmptyDh = 0;
    if (vzlibTlsConnection* c = Connection(session))
        c->SetDh(vzlibDhFromBytes(prime, prime_length, generator, generator_length));
    return vzlibOk;
}

int vzlibSessionResetDhParameters(vzlibSession* session, int flag) {
    session->m_dhPrime.SetSize(0);
    session->m_dhGenerator.SetSize(0);
    session->m_nEmptyDh = flag;
    return vzlibOk;
}

int vzlibSessionSetVerifyCallback(vzlibSession* session, vzlibVerifyCallback callback, void* arg) {
    session->m_pfnVerify = callback;
    session->m_pVerifyArg = arg;
    ShareVerifyHooks(session);
    return vzlibOk;
}

int vzlibSessionSetPostVerifyCallback(vzlibSession* session, vzlibPostVerifyCallback callback, void* arg) {
    session->m_pfnPostVerify = callback;
    session->m_pPostVerifyArg = arg;
    ShareVerifyHooks(session);
    return vzlibOk;
}

int vzlibSessionSetSignCallback(vzlibSession* session, vzlibSignCallback callback, void* arg) {
    session->m_pfnSign = callback;
    session->m_pSignArg = arg;
    return vzlibOk;
}

int vzlibSessionSetStartCallback(vzlibSession* session, vzlibStartCallback callback, void* arg) {
    session->m_pfnStart = callback;
    session->m_pStartArg = arg;
    return vzlibOk;
}

int vzlibSessionSetStartData(vzlibSession* session, const uint8_t* bytes, uint32_t length) {
    session->m_framer.m_startPayload.Assign(bytes, length);
    return vzlibOk;
}

int vzlibSessionSetIdentifier(vzlibSession* session, uint8_t identifier) {
    return session->SetIdentifier(identifier);
}

int vzlibSessionSetSessionLookupCallback(vzlibSession* session, vzlibSessionLookupCallback callback,
                                         void* arg) {
    return session->SetSessionLookupCallback(callback, arg);
}

int vzlibSessionSetPacOpaqueCallback(vzlibSession* session, vzlibPacOpaqueCallback callback, void* arg) {
    session->m_pfnPacOpaque = callback;
    session->m_pPacOpaqueArg = arg;
    return vzlibOk;
}

int vzlibSessionStart(vzlibSession* session) { return session->Start(); }

int vzlibSessionProcessPacket(vzlibSession* session, const uint8_t* packet, uint32_t length) {
    return session->ProcessPacket(packet, length);
}

int vzlibSessionBuildPacket(vzlibSession* session, uint8_t* buffer, uint32_t capacity, uint32_t* out_length) {
    return session->BuildPacket(buffer, capacity, out_length);
}

int vzlibSessionPump(vzlibSession* session) {
    vzlibTlsConnection* c = Connection(session);
    return c ? c->Pump() : vzlibFailure;
}

int vzlibSessionWriteInner(vzlibSession* session, const uint8_t* bytes, uint32_t length) {
    return session->WriteInner(bytes, length);
}

int vzlibSessionReadInner(vzlibSession* session, uint8_t* buffer, uint32_t capacity, uint32_t* out_length) {
    return session->ReadInner(buffer, capacity, out_length);
}

int vzlibSessionGetState(vzlibSession* session, int* state) {
    *state = session->GetState();
    return vzlibOk;
}

int vzlibSessionGetLastError(vzlibSession* session, int* code) {
    vzlibTlsConnection* c = Connection(session);
    if (c == nullptr) return vzlibFailure;
    *code = c->m_nFirstFailure;
    return vzlibOk;
}

int vzlibSessionGetLastAlert(vzlibSession* session, int* alert) {
    vzlibTlsConnection* c = Connection(session);
    if (c == nullptr) return vzlibFailure;
    *alert = c->m_nFirstAlert;
    return vzlibOk;
}

int vzlibSessionIsResumed(vzlibSession* session, int* resumed) {
    *resumed = 0;
    if (!InData(session)) return vzlibFailure;
    *resumed = SSL_session_reused(Connection(session)->m_pSsl) ? 1 : 0;
    return vzlibOk;
}

int vzlibSessionGetCipherSuite(vzlibSession* session, uint16_t* suite) {
    *suite = 0;
    if (!InData(session)) return vzlibFailure;
    const SSL_CIPHER* c = SSL_get_current_cipher(Connection(session)->m_pSsl);
    if (c == nullptr) return vzlibFailure;
    *suite = uint16_t(SSL_CIPHER_get_id(c) & 0xFFFF);
    return vzlibOk;
}

int vzlibSessionGetResumption(vzlibSession* session, vzlibResumption** out) {
    *out = nullptr;
    vzlibTlsConnection* c = Connection(session);
    if (c == nullptr || c->m_pSsl == nullptr) return vzlibFailure;
    SSL_SESSION* s = SSL_get1_session(c->m_pSsl);
    unsigned int n = 0;
    if (s != nullptr) SSL_SESSION_get_id(s, &n);
    if (s == nullptr || n == 0) {
        SSL_SESSION_free(s);
        return vzlibOk;
    }
    *out = new (std::nothrow) vzlibResumption(s);
    if (*out == nullptr) {
        SSL_SESSION_free(s);
        return vzlibErrNoMemory;
    }
    return vzlibOk;
}

int vzlibSessionSaveResumption(vzlibSession* session) {
    vzlibTlsConnection* c = Connection(session);
    return c ? vzlibConnectionSave(c, &session->m_identity->m_context) : vzlibFailure;
}

int vzlibSessionForgetResumption(vzlibSession* session) {
    vzlibTlsConnection* c = Connection(session);
    return c ? vzlibConnectionForget(c, &session->m_identity->m_context) : vzlibFailure;
}

int vzlibSessionPrf(vzlibSession* session, const char* label, uint8_t* buffer, uint32_t length) {
    vzlibTlsConnection* c = Connection(session);
    const size_t label_length = label ? std::strlen(label) : 0;
    if (c == nullptr || label_length > 256) return vzlibFailure;
    const uint8_t* k = c->m_keyMaterial.GetData();
    uint8_t seed[64];
    std::memcpy(seed, k + 80, 32);       // client random
    std::memcpy(seed + 32, k + 48, 32);  // server random
    const bool ok = vzlibTls1Prf(k, 48, reinterpret_cast<const uint8_t*>(label), label_length, seed,
                                 sizeof seed, buffer, length);
    return ok ? vzlibOk : vzlibFailure;
}

int vzlibSessionExportKey(vzlibSession* session, const char* label, uint8_t* buffer, uint32_t length) {
    return vzlibSessionPrf(session, label, buffer, length);
}

int vzlibResumptionAddRef(vzlibResumption* resumption) { return resumption->AddRef(); }

int vzlibResumptionRelease(vzlibResumption* resumption) { return resumption->Release(); }

int vzlibResumptionGetSessionId(vzlibResumption* resumption, uint8_t* buffer, uint32_t capacity,
                                uint32_t* out_length) {
    if (!resumption->m_bHolds || resumption->m_pSession == nullptr) return vzlibFailure;
    unsigned int n = 0;
    const unsigned char* id = SSL_SESSION_get_id(resumption->m_pSession, &n);
    *out_length = n;
    if (capacity < n) return vzlibErrBufferTooSmall;
    std::memcpy(buffer, id, n);
    return vzlibOk;
}

// ---- EAP-FAST entries ----

int vzlibSessionSetPacKey(vzlibSession* session, const uint8_t* bytes, uint32_t length) {
    vzlibTlsConnection* c = Connection(session);
    if (c == nullptr) return vzlibFailure;
    SSL_set_pac_key(c->m_pSsl, bytes, length);
    return vzlibOk;
}

int vzlibSessionSetPacOpaque(vzlibSession* session, const uint8_t* bytes, uint32_t length) {
    vzlibTlsConnection* c = Connection(session);
    if (c == nullptr) return vzlibFailure;
    SSL_set_pac_opaque(c->m_pSsl, bytes, length);
    return vzlibOk;
}

int vzlibSessionTPrf(vzlibSession*, const uint8_t* key, uint32_t key_length, const char* label,
                     const uint8_t* seed, uint32_t seed_length, uint8_t* buffer, uint32_t length) {
    return tls_t_prf(key, key_length, label, seed, seed_length, buffer, length) ? vzlibOk : vzlibFailure;
}

int vzlibSessionGetKeyBlockExtra(vzlibSession* session, uint8_t* buffer, uint32_t length) {
    vzlibTlsConnection* c = Connection(session);
    if (c == nullptr) return vzlibFailure;
    SSL_get_key_block_extra(c->m_pSsl, buffer, length);
    return vzlibOk;
}

// OpenSSL 3 cannot set a connection's handshake randoms, and nothing in the system calls it.
int vzlibSessionSetMasterSecret(vzlibSession* session, const uint8_t*, const uint8_t*, const uint8_t*) {
    return Connection(session) ? vzlibErrNotImplemented : vzlibFailure;
}
