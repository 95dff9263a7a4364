// The EAP peer sequencer: type negotiation, Notification, Nak, method creation and results.
// Trace lines carry packet headers only: type data may hold credentials.
#include "tessaryEapClientSequencer.h"

#include <cstring>

#include "supp_trace.h"
#include "tessaryClientInfo.h"
#include "tessarySuppIdentity.h"

namespace {

constexpr uint32_t kNakSize = 6;

}  // namespace

tessaryEapClientSequencer::tessaryEapClientSequencer(tessaryEapTypeSet* allowedTypes,
                                                     tessaryClientInfo* owner)
    : m_pAllowedTypes(allowedTypes), m_pOwner(owner) {}

tessaryEapClientSequencer::~tessaryEapClientSequencer() = default;

tessaryEapClient* tessaryEapClientSequencer::CreateMethod(byte type) {
    const bool* flag = m_pAllowedTypes != nullptr ? &m_pAllowedTypes->m_bPasswordFlag : nullptr;
    return m_pOwner->CreateEapClient(type, flag);
}

tessaryEapStatus tessaryEapClientSequencer::SetFinalStatus(tessaryEapStatus code) {
    if ((code & kTessaryEapIdMask) == 0) code |= TESSARY_EAP_ID_SEQUENCER;
    m_nAuthResult = code;
    m_nState = kFinished;
    SUPP_TRACE(DETAIL, TOOLKIT, "EAP sequencer: finished with status 0x%08X (%s)", code,
               tessaryEapStatusText(code));
    return code;
}

void tessaryEapClientSequencer::ReplaceMethod(tessaryEapClient* method) {
    dcfAutoPtr<tessaryEapClient> next(method);
    m_method = next;
}

tessaryEapStatus tessaryEapClientSequencer::Answer(const byte* packet, uint32_t n, byte* out, uint32_t size,
                                                   uint32_t* outLength) {
    if (out == nullptr || size < n) return SetFinalStatus(TESSARY_EAP_INTERNAL_FAILURE);
    std::memcpy(out, packet, n);
    *outLength = n;
    return 0;
}

// The Request steps before the method sees the packet. *answered is set when the
// sequencer answered (or ended) by itself; otherwise the request goes on to the method.
tessaryEapStatus tessaryEapClientSequencer::ProcessRequestHeader(byte identifier, byte type, const byte* data,
                                                                 uint32_t dataLength, byte* out,
                                                                 uint32_t size, uint32_t* outLength,
                                                                 bool* answered) {
    *answered = true;
    if (type == RAD_EAP_TYPE_NOTIFICATION) {
        if (dataLength != 0) m_pOwner->GetObserver()->OnNotification(data, dataLength);
        const byte response[kRadEapTypeHeaderSize] = {RAD_EAP_CODE_RESPONSE, identifier, 0, 5,
                                                      RAD_EAP_TYPE_NOTIFICATION};
        return Answer(response, sizeof response, out, size, outLength);
    }
    if (m_nState == kRunning && type != m_nCurrentType && type != RAD_EAP_TYPE_EXTENSIONS) {
        // A new type replaces the running method; its result and name are dropped.
        ReplaceMethod(nullptr);
        m_nState = kNoMethod;
        m_nAuthResult = 0;
    }
    if (m_nState == kNoMethod) {
        const dcfPrimitiveArray<int>* allowed =
            m_pAllowedTypes != nullptr ? &m_pAllowedTypes->m_types : nullptr;
        if (allowed == nullptr || !allowed->Contains(int(type))) {
            if (allowed == nullptr || m_nNakCursor >= allowed->GetSize())
                return SetFinalStatus(TESSARY_EAP_NO_AGREED_METHOD);
            const byte proposal = byte(*allowed->ElementAt(m_nNakCursor++));
            SUPP_TRACE(DETAIL, TOOLKIT, "EAP sequencer: type %u not allowed, Nak proposes %u", type,
                       proposal);
            const byte nak[kNakSize] = {RAD_EAP_CODE_RESPONSE, identifier, 0, kNakSize,
                                        RAD_EAP_TYPE_NAK,      proposal};
            return Answer(nak, sizeof nak, out, size, outLength);
        }
        ReplaceMethod(CreateMethod(type));
        if (Method() == nullptr) return SetFinalStatus(TESSARY_EAP_INTERNAL_FAILURE);
        const tessaryEapStatus s = Method()->BeginAuthentication();
        if (s != 0) return SetFinalStatus(s);
        SUPP_TRACE(DETAIL, TOOLKIT, "EAP sequencer: method %s for type %u", Method()->GetMethodName(), type);
        m_nCurrentType = type;
        m_nState = kRunning;
    }
    *answered = false;
    return 0;
}

tessaryEapStatus tessaryEapClientSequencer::ProcessEapPacket(const byte* packet, uint32_t length, byte* out,
                                                             uint32_t size, uint32_t* outLength) {
    *outLength = 0;
    if (packet == nullptr) return Finish();
    if (m_nState == kSucceeded) return SetFinalStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    if (m_nState == kFinished) return m_nAuthResult;

    byte code = 0, identifier = 0, type = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (!ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data, &dataLength))
        return SetFinalStatus(TESSARY_EAP_PARSE_FAILURE);
    SUPP_TRACE(DETAIL, TOOLKIT, "EAP sequencer: code %u id %u type %u length %u", code, identifier, type,
               packetLength);

    if (code == RAD_EAP_CODE_REQUEST) {
        bool answered = false;
        const tessaryEapStatus s =
            ProcessRequestHeader(identifier, type, data, dataLength, out, size, outLength, &answered);
        if (answered) return s;
    } else if (!HandlesNonRequestPackets()) {
        return SetFinalStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    }

    m_nAuthResult = Method()->ProcessRequest(packet, length);
    if (m_nAuthResult == 0) m_nAuthResult = Method()->GetResponse(out, size, outLength);
    if (m_nAuthResult != 0) m_nState = kFinished;
    return m_nAuthResult;
}

tessaryEapStatus tessaryEapClientSequencer::Finish() {
    switch (m_nState) {
        case kRunning: {
            m_nAuthResult = Method()->GetAuthResult();
            if (m_methodNames.GetLength() != 0) m_methodNames += ", ";
            m_methodNames += Method()->GetMethodName();
            if (tessaryEapIsSuccess(m_nAuthResult)) {
                m_nState = kSucceeded;
                return 0;
            }
            m_nState = kFinished;
            return m_nAuthResult;
        }
        case kSucceeded:
            return 0;
        case kFinished:
            return m_nAuthResult;
        case kNoMethod:
            break;
    }
    return SetFinalStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryEapClientSequencer::CheckAuthenticated() {
    switch (m_nState) {
        case kRunning:
            return Method()->CheckAuthenticated();
        case kSucceeded:
            return 0;
        case kFinished:
            return m_nAuthResult;
        case kNoMethod:
            break;
    }
    return TESSARY_EAP_ID_SEQUENCER | TESSARY_EAP_INCOMPLETE;
}

tessaryEapStatus tessaryEapClientSequencer::GetAuthResult() {
    Finish();
    return m_nAuthResult;
}

bool tessaryEapClientSequencer::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    return Method() != nullptr && Method()->GetMasterSessionKey(msk);
}

bool tessaryEapClientSequencer::HandlesNonRequestPackets() {
    return Method() != nullptr && Method()->HandlesNonRequestPackets();
}

int32_t tessaryEapClientSequencer::GetCipherSuite() {
    uint16_t suite = 0;
    if (Method() == nullptr || !Method()->GetTlsSessionAttribute(&suite)) return -1;
    return suite;
}

void tessaryEapClientSequencer::EndAuthentication(bool keep) {
    if (Method() != nullptr) Method()->EndAuthentication(keep);
}

void tessaryEapClientSequencer::AbortAuthentication() {
    if (Method() != nullptr) Method()->AbortAuthentication();
}

bool tessaryEapClientSequencer::RestartAfterFailure() {
    return Method() != nullptr && Method()->RestartAfterFailure();
}
