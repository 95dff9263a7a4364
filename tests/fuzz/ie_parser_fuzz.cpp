// Arbitrary element buffers from the air or from decrypted key data: the walk files only
// whole elements, and every accessor of a valid element reads inside the element's copy.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "vz80211InformationElement.h"

namespace {

volatile uint32_t g_sink;

void Touch(const byte* p, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += p[i];
    g_sink = sum;
}

// The raw copy of an element always starts with a whole element header.
void ReadBase(const vzIE_Base& e) {
    if (!e.IsPresent()) {
        if (e.IsValid() || e.GetRawSize() != 0) abort();
        return;
    }
    if (e.GetRawSize() < 2) abort();
    Touch(e.GetRawData(), e.GetRawSize());
    if (e.IsValid() != (e.GetValidRawData() != nullptr)) abort();
}

template <class BLOB>
void ReadBlob(const BLOB& b) {
    ReadBase(b);
    if (!b.IsValid()) return;
    const auto& payload = b.GetPayload();
    if (payload.GetSize() != 0 && payload.GetData() < b.GetRawData()) abort();
    Touch(payload.GetData(), payload.GetSize());
}

template <class T>
void ReadStruct(const vzIE_Struct<T>& s) {
    ReadBase(s);
    if (const T* t = s.Get()) Touch(reinterpret_cast<const byte*>(t), sizeof(T));
}

void ReadSuites(const vzIE_RSNorWPA& e) {
    ReadBase(e);
    if (!e.IsValid()) return;
    g_sink = e.GetVersion() + e.GetGroupSuite() + e.GetCapabilities();
    for (uint32_t i = 0; i < e.GetPairwiseSuites().GetSize(); ++i)
        g_sink = *e.GetPairwiseSuites().ElementAt(i);
    for (uint32_t i = 0; i < e.GetAkmSuites().GetSize(); ++i) g_sink = *e.GetAkmSuites().ElementAt(i);
}

void ReadAll(const vz80211InformationElementParser& p) {
    ReadBlob(p.GetSsid());
    ReadBlob(p.GetSupportedRates());
    ReadBlob(p.GetDsParameterSet());
    for (const vzIE_RSN* r : {&p.GetRsn(), &p.GetSecondRsn()}) {
        ReadSuites(*r);
        if (r->IsValid()) Touch(r->GetPmkidList().GetData(), r->GetPmkidCount() * 16);
    }
    ReadSuites(p.GetWpa());
    ReadBase(p.GetPmkid());
    if (p.GetPmkid().IsValid()) Touch(p.GetPmkid().GetPmkid(), 16);
    ReadBase(p.GetGtk());
    if (p.GetGtk().IsValid()) {
        g_sink = p.GetGtk().GetKeyId() + p.GetGtk().GetTx();
        Touch(p.GetGtk().GetKey().GetData(), p.GetGtk().GetKey().GetSize());
    }
    ReadBlob(p.GetHvdpRequest());
    ReadStruct(p.GetZelkAdvertisement());
    ReadBlob(p.GetZelkType2());
    ReadBlob(p.GetZelkMkcid());
    ReadBlob(p.GetZelkType4());
    ReadStruct(p.GetZelkUpdate());
    if (const auto* u = p.GetZelkUpdate().Get()) g_sink = u->GetLifetime();
    ReadBase(p.GetZelkReinstantiationRequest());
    ReadBase(p.GetZelkReinstantiationResponse());
    ReadBase(p.GetZelkRekeyRequest());
    ReadBase(p.GetZelkRekeyResponse());
    ReadStruct(p.GetZelkPriorPmksa());
    ReadStruct(p.GetApDetails());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) return 0;
    // An exact copy, so that a read past the buffer is caught.
    std::unique_ptr<byte[]> buffer(new byte[size ? size : 1]);
    if (size) memcpy(buffer.get(), data, size);
    vz80211InformationElementParser p;
    const byte* rest = p.ParseBuffer(buffer.get(), uint32_t(size));
    if (rest != nullptr && (rest < buffer.get() || rest >= buffer.get() + size)) abort();
    ReadAll(p);
    // A second buffer on the same parser replaces and extends what the first filed.
    p.ParseBuffer(buffer.get() + size / 2, uint32_t(size - size / 2));
    ReadAll(p);
    return 0;
}
