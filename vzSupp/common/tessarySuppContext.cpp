// The supplicant context: default suites, certificate library, chain engine, crypto object.
#include "tessarySuppContext.h"

#include "VzCertLib.h"
#include "dcf/dcfcom.h"
#include "vzCertUtility.h"

namespace {

// TLS suite numbers offered by default, in order of preference. Numbers the TLS engine
// cannot map to a cipher of this OpenSSL are skipped when it builds its list.
constexpr int kDefaultSuites[] = {
    0x0039, 0x0038, 0x0037, 0x0036, 0x0033, 0x0032, 0x0031, 0x0030, 0x0016, 0x0013,
    0x0066, 0x0035, 0x002F, 0x0015, 0x0012, 0x000A, 0x0005, 0x0004, 0x0009, 0x0063,
    0x0065, 0x0060, 0x0062, 0x0061, 0x0064, 0x0014, 0x0011, 0x0003, 0x0006, 0x0008,
};
static_assert(sizeof kDefaultSuites / sizeof kDefaultSuites[0] == 30);

constexpr tessarySuppTlsEngine kDirect = {
    vzlibCreateCrypto,
    vzlibCryptoRelease,
    vzlibCryptoAddCipherSuite,
    vzlibCryptoSetSessionCacheMode,
    vzlibCryptoApply,
    vzlibCryptoCreateClientIdentity,
    vzlibIdentitySetVerifyPeer,
    vzlibIdentitySetCertificate,
    vzlibIdentityAddChainCertificate,
    vzlibIdentityApply,
    vzlibIdentityRelease,
};

const tessarySuppTlsEngine* g_tls = &kDirect;

// The library object with the root interface held by the context.
dcfComClient<IVzCertLib> NewCertLib() {
    dcfComPtr<CComObject<CVzCertLib>> lib;
    dcfCreateInstance(&lib);
    return dcfComClient<IVzCertLib>(lib->Interface());
}

}  // namespace

const tessarySuppTlsEngine& tessarySuppTlsEngineDirect() { return kDirect; }
const tessarySuppTlsEngine& tessarySuppTls() { return *g_tls; }

const tessarySuppTlsEngine* tessarySetTlsEngineForTest(const tessarySuppTlsEngine* engine) {
    const tessarySuppTlsEngine* old = g_tls;
    g_tls = engine != nullptr ? engine : &kDirect;
    return old;
}

// Members are built in order; when the library or the engine raises, those built so far
// are released in reverse order and the memory goes with the exception.
tessarySuppContext::tessarySuppContext() : m_lib(NewCertLib()) {
    m_suites.Assign(kDefaultSuites, sizeof kDefaultSuites / sizeof kDefaultSuites[0]);
    static constexpr OLECHAR kCurrentUser[] = u"Current User";
    vzCertUtility::CreateCertChainEngine(m_lib, const_cast<BSTR>(kCurrentUser), m_engine);
}

tessarySuppContext* tessarySuppContext::Create() { return new tessarySuppContext(); }

tessarySuppContext::~tessarySuppContext() {
    if (m_pCrypto != nullptr) tessarySuppTls().CryptoRelease(m_pCrypto);
    m_pCrypto = nullptr;
    m_engine = dcfComClient<IVzCertChainEngine>();
    m_lib = dcfComClient<IVzCertLib>();
}

void tessarySuppContext::SetCipherSuites(const int32_t* suites, uint32_t count) {
    m_suites.SetSize(0);
    for (uint32_t i = 0; i < count; ++i) m_suites.Add(int(suites[i]));
}

bool tessarySuppContext::InitializeCrypto() {
    const tessarySuppTlsEngine& tls = tessarySuppTls();
    if (m_pCrypto != nullptr) {
        vzlibCrypto* old = m_pCrypto;
        m_pCrypto = nullptr;
        tls.CryptoRelease(old);
    }
    vzlibCrypto* crypto = nullptr;
    if (tls.CreateCrypto(&crypto) != 0 || crypto == nullptr) return false;
    m_pCrypto = crypto;
    for (uint32_t i = 0; i < m_suites.GetSize(); ++i)
        if (tls.CryptoAddCipherSuite(crypto, uint16_t(*m_suites.ElementAt(i) & 0xFFFF)) != 0) return false;
    if (tls.CryptoSetSessionCacheMode(crypto, m_nSessionCacheMode) != 0) return false;
    return tls.CryptoApply(crypto) == 0;
}
