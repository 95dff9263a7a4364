#include "vzstk_convert.h"

#include <cstring>

#include "dcf/dcfcom.h"
#include "encodings/dcfUtf.h"
#include "supp_trace.h"

vzstkUtf8Copy::vzstkUtf8Copy(const char* text) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    m_text.SetSize(uint32_t(n + 1));
    size_t written = 0;
    // Re-encoding never grows valid text, and stops at what it rejects.
    dcfUtf8ToUtf8(m_text.GetData(), n + 1, &written, text != nullptr ? text : "", -1, nullptr);
    m_length = written != 0 ? uint32_t(written - 1) : 0;
    m_text.GetData()[m_length] = '\0';
}

namespace {

void CopyElements(dcfPrimitiveArray<byte>& to, const uint8_t* data, uint32_t length) {
    if (data != nullptr && length != 0)
        to.Assign(data, length);
    else
        to.Free();
}

}  // namespace

uint32_t vzstkConvertNetworkInfo(const VZSTK_NETWORK_INFO& record, tessarySuppNetworkInfo** out) {
    *out = nullptr;
    const uint32_t n = record.Length < sizeof record ? record.Length : uint32_t(sizeof record);
    if (n == 0) {
        SUPP_TRACE(ERROR, TOOLKIT, "Length member of VZSTK_NETWORK_INFO structure may not be 0\n");
        return VZSTK_STATUS_GENERAL_FAILURE;
    }
    VZSTK_NETWORK_INFO in;
    std::memset(&in, 0, sizeof in);
    std::memcpy(&in, &record, n);

    dcfComPtr<tessarySuppNetworkInfo> info;
    info.Attach(new tessarySuppNetworkInfo());
    info->m_nAssociationType = int32_t(in.AssociationType);
    info->m_nAuthenticationMode = in.AuthenticationMode;
    info->m_nAuthenticationType = int32_t(in.AuthenticationType);
    info->m_nKeyType = int32_t(in.KeyType);
    info->m_nEncryptionType = int32_t(in.EncryptionType);
    std::memcpy(info->m_aOwnAddress, in.StationAddress, 6);
    std::memcpy(info->m_aBssid, in.Bssid, 6);
    const vzstkUtf8Copy passphrase(in.Passphrase);
    info->m_Passphrase = passphrase.c_str();
    CopyElements(info->m_Ssid, in.Ssid, in.SsidLength < 32 ? in.SsidLength : 32);
    CopyElements(info->m_AssociationRequestElements, in.RequestElements, in.RequestElementsLength);
    CopyElements(info->m_ApElements, in.ApElements, in.ApElementsLength);
    CopyElements(info->m_AssociationResponseElements, in.ResponseElements, in.ResponseElementsLength);
    *out = info.Detach();
    return VZSTK_STATUS_SUCCESS;
}

uint32_t vzstkConvertPmkidCandidates(const VZSTK_PMKID_CANDIDATE_LIST& list,
                                     vzstkPmkidCandidate (&out)[kVzstkMaxPmkidCandidates]) {
    const uint32_t count =
        list.NumCandidates < kVzstkMaxPmkidCandidates ? list.NumCandidates : kVzstkMaxPmkidCandidates;
    // The entries are packed: read them as bytes.
    const auto* entries =
        reinterpret_cast<const byte*>(&list) + offsetof(VZSTK_PMKID_CANDIDATE_LIST, Candidates);
    for (uint32_t i = 0; i < count; ++i) {
        const byte* entry = entries + size_t(i) * sizeof(VZSTK_PMKID_CANDIDATE);
        uint32_t flags;
        std::memcpy(out[i].bssid, entry, 6);
        std::memcpy(&flags, entry + offsetof(VZSTK_PMKID_CANDIDATE, Flags), sizeof flags);
        out[i].flags = byte(flags & 1);
        out[i].reserved = 0;
    }
    return count;
}
