// Certificate lists and the evaluation of a server's chain.
#include "tessarySuppCertList.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/dcfSHA1.h"
#include "supp_trace.h"

namespace {

// The chain's usage when a server's chain is judged, and the export format of its members.
constexpr int32_t kServerUsage = VZ_CERT_USAGE_SERVER;
constexpr int32_t kDer = VZ_CERT_EXPORT_FORMAT_DER;

// The evaluator's rows in priority order: the first bit set decides.
struct TrustRow {
    VZ_CERT_TRUST bit;
    int32_t result;
    const char* message;
};
constexpr TrustRow kTrustRows[] = {
    {VZ_CERT_TRUST_REVOKED, 3, "vzCertChainEvaluator: cert revoked"},
    {VZ_CERT_TRUST_EXPIRED, 2, "vzCertChainEvaluator: cert expired"},
    {VZ_CERT_TRUST_NOT_YET_VALID, 1, "vzCertChainEvaluator: cert not yet valid"},
    {VZ_CERT_TRUST_NOT_SIGNATURE_VALID, 4, "vzCertChainEvaluator: cert chain not signature valid"},
    {VZ_CERT_TRUST_UNTRUSTED_ROOT, 6, "vzCertChainEvaluator: cert chain includes untrusted root"},
    {VZ_CERT_TRUST_NOT_VALID_FOR_USAGE, 5, "vzCertChainEvaluator: cert not valid for given usage"},
    {VZ_CERT_TRUST_REVOCATION_UNKNOWN, 7, "vzCertChainEvaluator: cert revocation status unknown"},
    {VZ_CERT_TRUST_CYCLE, 8, "vzCertChainEvaluator: cert chain has trust cycle"},
    {VZ_CERT_TRUST_NOT_TIME_NESTED, 8, "vzCertChainEvaluator: cert chain not validity time nested"},
};
constexpr int32_t kOtherProblem = 8;

}  // namespace

tessarySuppCert* tessarySuppCert::Create(const byte* bytes, uint32_t length) {
    tessarySuppCert* entry = new tessarySuppCert();
    if (length != 0) entry->m_bytes.Assign(bytes, length);
    return entry;
}

void tessarySuppCert::GetThumbprint(byte out[20]) const {
    dcfSHA1Digest(out, m_bytes.GetData(), m_bytes.GetSize());
}

tessarySuppCertList* tessarySuppCertList::Create(tessarySuppContext* context) {
    return new tessarySuppCertList(context);
}

void tessarySuppCertList::CreateFromBuffers(tessarySuppContext* context,
                                            const vzCertUtility::CertBuffer* buffers, uint32_t count,
                                            tessarySuppCertList** out) {
    dcfComPtr<tessarySuppCertList> list;
    list.Attach(Create(context));
    for (uint32_t i = 0; i < count; ++i) list->AddCertBytes(buffers[i].data, buffers[i].length);
    *out = list.Detach();
}

tessarySuppCertList::~tessarySuppCertList() {
    for (uint32_t i = 0; i < m_entries.GetSize(); ++i) At(i)->Release();
    m_entries.Free();
}

void tessarySuppCertList::Append(tessarySuppCert* owned) {
    // The array must grow before the list takes the reference, or a failure leaks it.
    try {
        m_entries.Add(owned);
    } catch (...) {
        owned->Release();
        throw;
    }
}

void tessarySuppCertList::AddCertBytes(const byte* bytes, uint32_t length) {
    Append(tessarySuppCert::Create(bytes, length));
}

void tessarySuppCertList::AppendCert(tessarySuppCert* entry) {
    entry->AddRef();
    Append(entry);
}

int32_t tessarySuppCertList::EvaluateChain(tessarySuppCertList** out) {
    tessarySuppContext* context = GetParent();
    if (context == nullptr) return -1;
    return EvaluateServerChain(context, this, out);
}

void tessarySuppCertList::GetCert(uint32_t index, tessarySuppCert** out) {
    *out = nullptr;
    if (index >= m_entries.GetSize()) return;
    *out = At(index);
    (*out)->AddRef();
}

int32_t vzCertChainEvaluator(uint32_t trust) {
    if (trust == 0) return 0;
    for (const TrustRow& row : kTrustRows) {
        if ((trust & row.bit) != 0) {
            std::printf("%s\n", row.message);
            return row.result;
        }
    }
    std::printf("vzCertChainEvaluator: unknown validity problem in cert chain\n");
    return kOtherProblem;
}

namespace {

// The chain's members as a new list of the context, adding to the trust bits what the
// members show.
tessarySuppCertList* ListChain(tessarySuppContext* context, const dcfComClient<IVzCertChain>& chain,
                               int32_t count, VZ_CERT_TRUST& trust) {
    dcfComPtr<tessarySuppCertList> built;
    built.Attach(tessarySuppCertList::Create(context));
    for (int32_t i = 0; i < count; ++i) {
        dcfComClient<IVzCert> member;
        if (!vzCertUtility::get_Cert(chain, i, member)) {
            trust |= VZ_CERT_TRUST_NOT_VALID_FOR_USAGE;
            continue;
        }
        if (i == 0 && !vzCertUtility::CheckUsage(member, kServerUsage))
            trust |= VZ_CERT_TRUST_NOT_VALID_FOR_USAGE;
        dcfPrimitiveArray<byte> der;
        vzCertUtility::ExportCert(member, nullptr, 0, der, kDer);
        built->AddCertBytes(der.GetData(), der.GetSize());
    }
    return built.Detach();
}

}  // namespace

int32_t EvaluateServerChain(tessarySuppContext* context, tessarySuppCertList* list,
                            tessarySuppCertList** out) {
    *out = nullptr;
    // A server's chain must never end the process: a failure of the certificate library
    // is traced and judged as a chain that could not be built.
    try {
        const uint32_t n = list->GetNumCerts();
        dcfPrimitiveArray<vzCertUtility::CertBuffer> buffers;
        buffers.SetSize(n);
        for (uint32_t i = 0; i < n; ++i) {
            const dcfPrimitiveArray<byte>& bytes = list->At(i)->GetBytes();
            *buffers.ElementAt(i) = {bytes.GetData(), bytes.GetSize()};
        }
        dcfComClient<IVzCertChain> chain;
        if (!vzCertUtility::CreateChainFromBuffers(context->GetChainEngine(), buffers.GetData(), n,
                                                   std::addressof(chain), kServerUsage)) {
            std::printf("vzCertChainEvaluator: no cert chain could be built\n");
            return kOtherProblem;
        }
        VZ_CERT_TRUST trust = 0;
        vzCertUtility::get_Trust(chain, &trust);
        int32_t count = 0;
        vzCertUtility::get_NumCerts(chain, &count);
        if (count <= 0) trust |= VZ_CERT_TRUST_NOT_VALID_FOR_USAGE;
        *out = ListChain(context, chain, count, trust);
        return vzCertChainEvaluator(trust);
    } catch (const dcfRunTimeException& e) {
        SUPP_TRACE(ERROR, AUTH, "EvaluateServerChain: certificate library failure %08X: %s",
                   unsigned(e.GetHResult()), e.GetMessage());
        if (*out != nullptr) (*out)->Release();
        *out = nullptr;
        return kOtherProblem;
    }
}
