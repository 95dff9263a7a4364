// Sessions: one EAP conversation of a TLS-based method between the EAP layer and its TLS
// connection (type agreement, framing, version negotiation, tunnelled data).
#pragma once

#include <memory>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfcom.h"
#include "vzlib.h"
#include "vzlibEapTls.h"
#include "vzlibIdentity.h"
#include "vzlibTlsConnection.h"

enum vzlibIoMode : int {
    IOMODE_NEGOTIATE = 0,
    IOMODE_RECEIVE = 1,
    IOMODE_TRANSMIT_FIRST = 2,
    IOMODE_TRANSMIT_MORE = 3,
    IOMODE_DONE = 4,
};

struct vzlibMethodEntry {
    byte type;
    byte enabled;
};

class vzlibSession : public dcfRefCount, public vzlibTlsSessionObserver {
  public:
    static constexpr int kMethods = 5;  // TLS, TTLS, (none), PEAP, FAST
    static constexpr int kPeap = 3, kFast = 4;

    vzlibSession(int side, vzlibIdentity* identity);
    ~vzlibSession() override;

    virtual int Reserved4() { return vzlibFailure; }
    virtual int SetMaxMessageSize(uint32_t bytes) {
        m_nMaxMessage = bytes;
        return vzlibOk;
    }
    virtual int SetSessionLookupCallback(vzlibSessionLookupCallback, void*) { return vzlibFailure; }
    virtual int SetIdentifier(uint8_t) { return vzlibFailure; }
    virtual int ProcessPacket(const uint8_t* packet, uint32_t length) = 0;
    virtual int BuildPacket(uint8_t* buffer, uint32_t capacity, uint32_t* out_length) = 0;
    void OnTlsOutput(const uint8_t* bytes, uint32_t length) override { m_framer.m_out.Append(bytes, length); }
    void OnInnerData(const uint8_t* bytes, uint32_t length) override { m_inner.Append(bytes, length); }

    int AllowEapType(const char* name);
    int SetEapTypeNumber(const char* name, int number);
    int Start();
    int WriteInner(const uint8_t* bytes, uint32_t length);
    int ReadInner(uint8_t* buffer, uint32_t capacity, uint32_t* out_length);
    int GetState() const;
    bool Tunnelled() const { return m_nChosen >= 1 && m_nChosen <= 4; }
    bool IsPeapV0() const { return m_nChosen == kPeap && m_framer.m_nVersion == 0; }

    int m_nSide;
    uint32_t m_nMaxMessage = 0x1000000;
    vzlibMethodEntry m_methods[kMethods];
    int m_enabled[kMethods] = {};
    int m_nEnabled = 0;
    dcfComPtr<vzlibIdentity> m_identity;
    int m_nNextNak = 0;
    int m_nChosen = -1;
    int m_nMode = IOMODE_NEGOTIATE;
    byte m_bComplete = 0;
    byte m_bFlushed = 0;
    byte m_nIdentifier = 0;
    std::unique_ptr<vzlibTlsConnection> m_connection;
    uint32_t m_nCollected = 0;
    vzlibEapTlsFramer m_framer;
    dcfSecureByteArray m_inner;
    int m_nResumptionLifetime = 0;
    vzlibVerifyCallback m_pfnVerify = nullptr;
    void* m_pVerifyArg = nullptr;
    vzlibPostVerifyCallback m_pfnPostVerify = nullptr;
    void* m_pPostVerifyArg = nullptr;
    vzlibPacOpaqueCallback m_pfnPacOpaque = nullptr;
    void* m_pPacOpaqueArg = nullptr;
    vzlibStartCallback m_pfnStart = nullptr;
    void* m_pStartArg = nullptr;
    vzlibSessionLookupCallback m_pfnLookup = nullptr;
    void* m_pLookupArg = nullptr;
    vzlibSignCallback m_pfnSign = nullptr;
    void* m_pSignArg = nullptr;
    dcfPrimitiveArray<byte> m_dhPrime;
    dcfPrimitiveArray<byte> m_dhGenerator;
    int m_nEmptyDh = 0;

  protected:
    // Chooses method-table entry i: the framer's type and version, the EAP-FAST mode.
    void Choose(int i);
    // Takes TLS bytes of the incoming message (counted against the maximum).
    int TakeTls(const uint8_t* data, size_t length);
    // After mode 2 was entered: completion and flushing.
    void EnteredTransmitFirst();
    // The TLS data of an incoming packet (after its type byte) in the session's mode.
    int ReceiveTls(const uint8_t* body, uint32_t length);
    // An EAP-TLS Start; only a client in NEGOTIATE takes one.
    virtual int TakeStart(const uint8_t*, size_t) { return vzlibFailure; }
    // Modes 1 to 3: the packet's length, or a negative value on failure (or in another mode).
    int BuildFramed(uint8_t* buffer, uint32_t capacity);
    // A packet of length bytes (negative: none could be built) as BuildPacket answers it.
    static int Emitted(int length, uint32_t* out_length);
    // Mode 2 with no TLS output: the packet that goes instead (its length, 0 for none), or a
    // negative value on failure.
    virtual int NothingToTransmit(uint8_t* buffer, uint32_t capacity) = 0;
    // A header of an incoming packet; false when it does not hold.
    static bool ReadHeader(const uint8_t* packet, uint32_t length, uint8_t* code, uint8_t* id,
                           uint32_t* size);
};

class vzlibSessionClient : public vzlibSession {
  public:
    explicit vzlibSessionClient(vzlibIdentity* identity) : vzlibSession(0, identity) {}
    int ProcessPacket(const uint8_t* packet, uint32_t length) override;
    int BuildPacket(uint8_t* buffer, uint32_t capacity, uint32_t* out_length) override;

  protected:
    int TakeStart(const uint8_t* data, size_t length) override;
    int NothingToTransmit(uint8_t* buffer, uint32_t capacity) override;
};

class vzlibSessionServer : public vzlibSession {
  public:
    explicit vzlibSessionServer(vzlibIdentity* identity) : vzlibSession(1, identity) {}
    int SetSessionLookupCallback(vzlibSessionLookupCallback callback, void* arg) override {
        m_pfnLookup = callback;
        m_pLookupArg = arg;
        return vzlibOk;
    }
    int SetIdentifier(uint8_t id) override {
        m_nIdentifier = id;
        return vzlibOk;
    }
    int ProcessPacket(const uint8_t* packet, uint32_t length) override;
    int BuildPacket(uint8_t* buffer, uint32_t capacity, uint32_t* out_length) override;

  protected:
    int NothingToTransmit(uint8_t* buffer, uint32_t capacity) override;
};

// The get-session callback installed on every server context.
SSL_SESSION* vzlibServerSessionLookup(SSL* s, const unsigned char* id, int length, int* copy);
