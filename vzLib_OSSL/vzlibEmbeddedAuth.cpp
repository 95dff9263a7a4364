// Tunnelled PAP and CHAP from the client identity's credentials.
#include "vzlibEmbeddedAuth.h"

#include "crypto/dcfMD5.h"
#include "radDiameterFormatter.h"
#include "vzlib.h"
#include "vzlibIdentity.h"
#include "vzlibImp.h"

namespace {

constexpr uint32_t kUserName = 1, kUserPassword = 2, kChapPassword = 3;
constexpr uint32_t M = radDiameterFormatter::kFlagMandatory;
constexpr byte kChapIdentifier = 7;

const vzlibIdentityClient* ClientIdentity(vzlibSession* session) {
    return session != nullptr ? dynamic_cast<const vzlibIdentityClient*>(session->m_identity.operator->())
                              : nullptr;
}

// Writes the formatted AVPs into the tunnel and wipes them: they hold the password.
int WriteAndWipe(vzlibSession* session, radDiameterFormatter& avps) {
    const int rc = vzlibSessionWriteInner(session, avps.GetData(), uint32_t(avps.GetLength()));
    avps.Wipe();
    return rc;
}

}  // namespace

int vzlibAuthPap::Run(vzlibSession* session) {
    const vzlibIdentityClient* identity = ClientIdentity(session);
    if (identity == nullptr) return vzlibFailure;
    radDiameterFormatter avps;
    avps.AddAvpString(kUserName, M, 0, identity->m_userName.GetString());
    if (identity->m_password.GetSize() == 0) return vzlibFailure;
    avps.AddAvp(kUserPassword, M, 0, identity->m_password.GetData(), identity->m_password.GetSize());
    return WriteAndWipe(session, avps);
}

int vzlibAuthChap::Run(vzlibSession* session) {
    const vzlibIdentityClient* identity = ClientIdentity(session);
    if (identity == nullptr) return vzlibFailure;
    radDiameterFormatter avps;
    avps.AddAvpString(kUserName, M, 0, identity->m_userName.GetString());

    dcfSecureByteArray challenge;
    challenge.SetSize(16);
    if (vzlibSessionPrf(session, "eeap challenge", challenge.GetData(), 16) != vzlibOk) return vzlibFailure;
    dcfSecureByteArray chapPassword;
    chapPassword.SetSize(17);
    chapPassword.GetData()[0] = kChapIdentifier;
    dcfMD5 md5;
    md5.Init();
    md5.Update(&kChapIdentifier, 1);
    md5.Update(identity->m_password.GetData(), identity->m_password.GetSize());
    md5.Update(challenge.GetData(), 16);
    md5.Final(chapPassword.GetData() + 1);
    avps.AddAvp(kChapPassword, M, 0, chapPassword.GetData(), 17);
    return WriteAndWipe(session, avps);
}
