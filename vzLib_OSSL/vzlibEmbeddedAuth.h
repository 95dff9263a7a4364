// Ready-made inner authentications for a tunnel of a client session: PAP and CHAP carried as
// attribute-value pairs (the EAP-TTLS inner form), from the user name and password of the
// session's client identity. Plain objects; Run writes the AVPs into the tunnel and returns
// the write's result (-1 also when the credentials do not allow an answer).
//
// The daemon's EAP-TTLS method builds its own AVPs and does not use these. Their CHAP takes
// its challenge from the session's PRF under "eeap challenge" and sends no CHAP-Challenge AVP.
#pragma once

class vzlibSession;

class vzlibEmbeddedAuth {
  public:
    virtual ~vzlibEmbeddedAuth() = default;
    // session: a client session whose tunnel is up.
    virtual int Run(vzlibSession* session) = 0;
};

class vzlibAuthPap : public vzlibEmbeddedAuth {
  public:
    int Run(vzlibSession* session) override;
};

class vzlibAuthChap : public vzlibEmbeddedAuth {
  public:
    int Run(vzlibSession* session) override;
};
