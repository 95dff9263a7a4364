// The message layout and the key derivation shared by the EAP-SIM (RFC 4186) and EAP-AKA
// (RFC 4187) clients:
// - radEapSimPayloadParser walks an attribute area; radEapSimParser reads a received
//   message and takes AT_IV and AT_ENCR_DATA out of it; the two encrypted-data parsers read
//   the decrypted contents of AT_ENCR_DATA;
// - radEapSimPacketBuilder builds a response, with AT_MAC last and AT_IV/AT_ENCR_DATA;
// - the crypto classes hold one exchange's vectors, derive MK, K_encr, K_aut and the master
//   session key, compute AT_MAC and keep the fast re-authentication state.
//
// Every reader stays inside the bytes it was given: a failed step (an attribute too short,
// running past the end, of Length 0, a duplicate or badly sized AT_IV or AT_ENCR_DATA,
// non-zero padding) makes Next return false, which the clients turn into a parse failure.
// Keys, vectors, identities and decrypted data live in wiping storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "crypto/dcfFipsRngSha1.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "radEapDefs.h"

class radEapSimAkaCryptoBase;

// The numbers of both protocols; a base of the message classes and of both method clients.
class radEapSimDefs {
  public:
    static constexpr byte kCodeRequest = RAD_EAP_CODE_REQUEST;
    static constexpr byte kCodeResponse = RAD_EAP_CODE_RESPONSE;
    static constexpr byte kTypeSim = RAD_EAP_TYPE_SIM;
    static constexpr byte kTypeAka = RAD_EAP_TYPE_AKA;

    // Subtypes of EAP-SIM.
    static constexpr byte kSimStart = 10;
    static constexpr byte kSimChallenge = 11;
    // Subtypes of EAP-AKA.
    static constexpr byte kAkaChallenge = 1;
    static constexpr byte kAkaAuthenticationReject = 2;
    static constexpr byte kAkaSynchronizationFailure = 4;
    static constexpr byte kAkaIdentity = 5;
    // Subtypes of both.
    static constexpr byte kNotification = 12;
    static constexpr byte kReauthentication = 13;

    // Attribute types.
    static constexpr byte AT_RAND = 1;
    static constexpr byte AT_AUTN = 2;
    static constexpr byte AT_RES = 3;
    static constexpr byte AT_AUTS = 4;
    static constexpr byte AT_PADDING = 6;
    static constexpr byte AT_NONCE_MT = 7;
    static constexpr byte AT_PERMANENT_ID_REQ = 10;
    static constexpr byte AT_MAC = 11;
    static constexpr byte AT_NOTIFICATION = 12;
    static constexpr byte AT_ANY_ID_REQ = 13;
    static constexpr byte AT_IDENTITY = 14;
    static constexpr byte AT_VERSION_LIST = 15;
    static constexpr byte AT_SELECTED_VERSION = 16;
    static constexpr byte AT_FULLAUTH_ID_REQ = 17;
    static constexpr byte AT_COUNTER = 19;
    static constexpr byte AT_COUNTER_TOO_SMALL = 20;
    static constexpr byte AT_NONCE_S = 21;
    static constexpr byte AT_IV = 129;
    static constexpr byte AT_ENCR_DATA = 130;
    static constexpr byte AT_NEXT_PSEUDONYM = 132;
    static constexpr byte AT_NEXT_REAUTH_ID = 133;
    // Types from here on may be skipped by a reader that does not know them; the readers
    // also give this type to an attribute they took out of the stream.
    static constexpr byte kFirstSkippable = 128;
    static constexpr byte kTakenOut = 255;

    static constexpr uint32_t kHeaderSize = 8;           // code, identifier, length, type, subtype, reserved
    static constexpr uint32_t kAttributeHeaderSize = 4;  // type, Length, short value
    static constexpr uint32_t kMaxAttributeSize = 255 * 4;
    static constexpr uint32_t kMacSize = 16;
    static constexpr uint32_t kIvSize = 16;
    static constexpr uint32_t kNonceSize = 16;  // NONCE_MT and NONCE_S
    static constexpr uint32_t kRandSize = 16;
    static constexpr uint32_t kAutnSize = 16;
    static constexpr uint32_t kAutsSize = 14;
};

// An iterator over an attribute area: each Next reads one whole attribute or fails.
class radEapSimPayloadParser : public radEapSimDefs {
  public:
    radEapSimPayloadParser() = default;
    radEapSimPayloadParser(const radEapSimPayloadParser&) = delete;
    radEapSimPayloadParser& operator=(const radEapSimPayloadParser&) = delete;
    virtual ~radEapSimPayloadParser() = default;

    // Reads size bytes at area from the start; no attribute is current.
    void Attach(const byte* area, uint32_t size);
    bool AtEnd() const { return m_nOffset >= m_nSize; }
    // Reads the next attribute. False when fewer than 4 bytes are left, the Length is 0,
    // the attribute runs past the area or OnAttribute refuses it.
    bool Next();

    // The current attribute (after a successful Next).
    byte GetType() const;
    uint16_t GetShortValue() const;
    const byte* GetValue() const;  // the bytes from offset 4
    uint32_t GetValueLength() const;

  protected:
    // Called for every attribute read, with its length in bytes; the default accepts it.
    virtual bool OnAttribute(uint32_t length);

    const byte* m_pArea = nullptr;
    uint32_t m_nSize = 0;
    uint32_t m_nOffset = 0;
    const byte* m_pAVP = nullptr;  // the current attribute
    byte m_nType = 0;
    uint16_t m_nLength = 0;  // in bytes, up to 1020
    uint16_t m_nShortValue = 0;
};

// The decrypted contents of AT_ENCR_DATA, owned and wiped when dropped or replaced. The
// reader checks AT_PADDING (and takes it out of the stream) and the next-identity texts.
class radEapSimAkaEncrDataParser : public radEapSimPayloadParser {
  public:
    // The text of the current AT_NEXT_PSEUDONYM or AT_NEXT_REAUTH_ID (already checked by
    // Next), copied with its given length and a terminating NUL.
    void GetIdentityText(dcfSecureByteArray& out) const;

  protected:
    bool OnAttribute(uint32_t length) override;

  private:
    friend class radEapSimParser;
    // Replaces the contents with n bytes decrypted from ciphertext and starts reading them.
    void Decrypt(const byte* kEncr, const byte* iv, const byte* ciphertext, uint32_t n);

    dcfSecureByteArray m_data;
};

class radEapSimEncrDataParser : public radEapSimAkaEncrDataParser {};
class radEapAkaEncrDataParser : public radEapSimAkaEncrDataParser {};

// A received message. The area read by Next runs from offset 8 to the end of the received
// bytes.
class radEapSimParser : public radEapSimPayloadParser {
  public:
    // Keeps the packet (not copied: it must outlive the parser's use) and starts reading
    // its attributes; false for fewer than 8 bytes.
    bool Attach(const byte* packet, uint32_t length);
    // The header fields; false when the length field exceeds the received bytes.
    bool ParseHeader(byte& code, byte& identifier, uint16_t& length, byte& type, byte& subtype) const;

    // The received bytes, over which a received AT_MAC is checked.
    const byte* GetMessage() const;
    uint32_t GetMessageSize() const;
    // True once AT_IV or AT_ENCR_DATA was read.
    bool HasEncryptedData() const { return m_pIV != nullptr || m_pEncrData != nullptr; }
    // Decrypts AT_ENCR_DATA with K_encr and the AT_IV value into the reader; false unless
    // both were read.
    bool DecryptEncryptedData(const radEapSimAkaCryptoBase& crypto, radEapSimAkaEncrDataParser& reader) const;

  protected:
    bool OnAttribute(uint32_t length) override;

  private:
    const byte* m_pMessageHeader = nullptr;
    uint32_t m_nMessageSize = 0;
    const byte* m_pIV = nullptr;
    const byte* m_pEncrData = nullptr;
    uint32_t m_nEncrDataLength = 0;
};

// A message under construction: used bytes in front of a zero-filled, wiping block.
class radEapSimPacketBuilder : public radEapSimDefs {
  public:
    // Room for at least reserve bytes (the capacity rule gives 512 for any reserve up to it).
    explicit radEapSimPacketBuilder(uint32_t reserve = 0);
    radEapSimPacketBuilder(const radEapSimPacketBuilder&) = delete;
    radEapSimPacketBuilder& operator=(const radEapSimPacketBuilder&) = delete;

    // Starts a new message with its 8-byte header; the length is written by SetLength.
    void SetHeader(byte code, byte identifier, byte type, byte subtype);
    // A 4-byte attribute of Length 1.
    void AddAttribute(byte type, uint16_t shortValue);
    // Header, data and zero padding to a multiple of 4. False, with nothing added, when the
    // attribute would not fit the 1020 bytes its Length can count.
    bool AddAttribute(byte type, uint16_t shortValue, const byte* data, uint32_t length);
    // Appends AT_MAC, writes the length and has the crypto object compute the MAC over the
    // message followed by extra. AT_MAC is the last attribute of a message.
    void AddMac(const radEapSimAkaCryptoBase& crypto, const byte* extra, uint32_t extraLength);
    // Pads the plaintext to a multiple of 16 with AT_PADDING, encrypts it with K_encr under
    // a fresh random IV and adds AT_IV and AT_ENCR_DATA. Nothing is added for an empty
    // plaintext; false, with nothing added, when the ciphertext would not fit an attribute.
    bool AddEncryptedData(radEapSimPacketBuilder& plaintext, const radEapSimAkaCryptoBase& crypto);
    // Writes the number of used bytes into the length field.
    void SetLength();

    const byte* GetData() const { return m_data.GetData(); }
    uint32_t GetSize() const { return m_nUsed; }
    uint32_t GetCapacity() const { return m_data.GetSize(); }

  private:
    // n more bytes at the end, zero.
    byte* Grow(uint32_t n);

    uint32_t m_nUsed = 0;
    dcfSecureByteArray m_data;  // its size is the capacity
};

// Keys of one EAP-SIM or EAP-AKA exchange and the FIPS 186-2 key stream they come from.
class radEapSimAkaCryptoBase {
  public:
    static constexpr uint32_t kMkSize = 20;
    static constexpr uint32_t kKeySize = 16;
    static constexpr uint32_t kMskSize = 64;
    // counter (2, big-endian) | MK (20) | K_encr (16) | K_aut (16)
    static constexpr uint32_t kReauthStateSize = 2 + kMkSize + 2 * kKeySize;
    static constexpr uint32_t kNonceSize = radEapSimDefs::kNonceSize;
    static constexpr uint32_t kRandSize = radEapSimDefs::kRandSize;
    static constexpr uint32_t kAutnSize = radEapSimDefs::kAutnSize;
    static constexpr uint32_t kAutsSize = radEapSimDefs::kAutsSize;

    // What SetAlgorithmResult is told the host's bytes are.
    enum ResultKind : int32_t {
        kSimTriplets = 1,       // EAP-SIM: n x (SRES 4, Kc 8)
        kAkaVectors = 2,        // EAP-AKA: RES 8 | CK 16 | IK 16 | Kc 8
        kAkaAutnRejected = 3,   // EAP-AKA: nothing to keep
        kAkaResynchronize = 4,  // EAP-AKA: AUTS 14 (any other kind with 14 bytes counts as this)
    };

    radEapSimAkaCryptoBase() = default;
    radEapSimAkaCryptoBase(const radEapSimAkaCryptoBase&) = delete;
    radEapSimAkaCryptoBase& operator=(const radEapSimAkaCryptoBase&) = delete;
    virtual ~radEapSimAkaCryptoBase();

    // MK from the vectors, then K_encr and K_aut as the first 32 bytes of the key stream.
    virtual void DeriveKeys() = 0;
    // Fast re-authentication with loaded keys: MK becomes XKEY' and seeds the key stream;
    // K_encr and K_aut stay.
    virtual void DeriveReauthKeys(uint16_t counter, const byte* nonceS) = 0;
    // A software stand-in for the host algorithm: fills the vectors from the challenge and a
    // text secret (nothing in the clients calls it).
    virtual void SimulateAlgorithm(const char* secretText) = 0;
    virtual void SetKeys(const byte* mk, const byte* kEncr, const byte* kAut);
    // The keys become invalid and are wiped.
    virtual void ForgetKeys();
    // HMAC-SHA1-128 keyed with K_aut over the message with its 16 MAC bytes at macPosition
    // taken as zero, followed by extra; out may be the MAC field itself.
    virtual void ComputeMac(byte* out, const byte* message, uint32_t size, const byte* macPosition,
                            const byte* extra, uint32_t extraLength) const;
    virtual const byte* GetMK() const { return m_aMK; }
    virtual const byte* GetKencr() const { return m_aKencr; }
    virtual const byte* GetKaut() const { return m_aKaut; }
    virtual bool HasKeys() const { return m_bHasKeys; }
    // The input of the host algorithm.
    virtual void GetChallenge(dcfPrimitiveArray<byte>& out) const = 0;
    // Keeps the host's answer; a kind or length that does not fit changes nothing.
    virtual void SetAlgorithmResult(const byte* bytes, uint32_t length, int32_t kind) = 0;

    // The received AT_MAC value at macPosition checked against the MAC computed over the
    // message and extra, in constant time.
    bool VerifyMac(const byte* message, uint32_t size, const byte* macPosition, const byte* extra,
                   uint32_t extraLength) const;

    void SetIdentity(const byte* bytes, uint32_t length);
    // The next bytes of the key stream (the master session key after DeriveKeys).
    void GenerateKeyStream(byte* out, uint32_t length);
    uint16_t GetCounter() const { return m_counter.Get(); }
    void SetCounter(uint16_t value) { m_counter.Set(value); }
    void SaveReauthState(dcfSecureByteArray& out) const;
    // Reads a state of kReauthStateSize bytes; the keys become valid.
    void LoadReauthState(const byte* bytes);

  protected:
    // Seeds the key stream with MK and takes K_encr and K_aut from it.
    void DeriveFromMK();
    // XKEY' = SHA-1(identity | counter | NONCE_S | MK) in place of MK, and the stream seeded
    // with it.
    void DeriveReauthFromMK(uint16_t counter, const byte* nonceS);

    dcfFipsRngSha1 m_keyGenerator;
    dcfSecureByteArray m_identity;
    byte m_aMK[kMkSize] = {};
    byte m_aKencr[kKeySize] = {};
    byte m_aKaut[kKeySize] = {};
    dcfBigEndian16 m_counter{};
    bool m_bHasKeys = false;
};

// EAP-SIM with up to MAXT GSM triplets.
template <unsigned MAXT>
class T_radEapSimCrypto : public radEapSimAkaCryptoBase {
  public:
    static constexpr uint32_t kSresSize = 4;
    static constexpr uint32_t kKcSize = 8;

    ~T_radEapSimCrypto() override;

    void DeriveKeys() override;
    void DeriveReauthKeys(uint16_t counter, const byte* nonceS) override;
    void SimulateAlgorithm(const char* secretText) override;
    void GetChallenge(dcfPrimitiveArray<byte>& out) const override;
    void SetAlgorithmResult(const byte* bytes, uint32_t length, int32_t kind) override;

    // The n RANDs of AT_RAND, 16 bytes each; n is 1 to MAXT (the caller has checked it).
    void SetRands(const byte* rands, uint32_t n);
    uint32_t GetTripletCount() const { return m_nTriplets; }
    // The version list as received (without its length field and padding), and the version
    // sent in AT_SELECTED_VERSION.
    void SetVersionList(const byte* list, uint32_t length) { m_versionList.Assign(list, length); }
    void SetSelectedVersion(uint16_t version) { m_selectedVersion.Set(version); }
    // Draws a fresh NONCE_MT from the random source.
    void GenerateNonceMT();
    const byte* GetNonceMT() const { return m_aNonceMT; }
    // SRES_1 | ... | SRES_n, the extra data of the Challenge response's AT_MAC.
    const byte* GetSres() const { return m_aSres; }
    uint32_t GetSresLength() const { return m_nTriplets * kSresSize; }
    // Kc_1 | ... | Kc_n.
    const byte* GetKc() const { return m_aKc; }

  protected:
    uint32_t m_nTriplets = 0;
    dcfPrimitiveArray<byte> m_versionList;
    dcfBigEndian16 m_selectedVersion{};
    byte m_aNonceMT[kNonceSize] = {};
    byte m_aRand[MAXT * kRandSize] = {};
    byte m_aSres[MAXT * kSresSize] = {};
    byte m_aKc[MAXT * kKcSize] = {};
};

extern template class T_radEapSimCrypto<3>;

class radEapSimCrypto : public T_radEapSimCrypto<3> {};

// EAP-AKA: one authentication vector.
class radEapAkaCrypto : public radEapSimAkaCryptoBase {
  public:
    static constexpr uint32_t kResSize = 8;
    static constexpr uint32_t kCkSize = 16;
    static constexpr uint32_t kIkSize = 16;
    static constexpr uint32_t kKcSize = 8;
    // RES | CK | IK | Kc: the host's answer of kind kAkaVectors.
    static constexpr uint32_t kVectorsSize = kResSize + kCkSize + kIkSize + kKcSize;

    ~radEapAkaCrypto() override;

    void DeriveKeys() override;
    void DeriveReauthKeys(uint16_t counter, const byte* nonceS) override;
    void SimulateAlgorithm(const char* secretText) override;
    void GetChallenge(dcfPrimitiveArray<byte>& out) const override;
    void SetAlgorithmResult(const byte* bytes, uint32_t length, int32_t kind) override;

    void SetRandAutn(const byte* rand, const byte* autn);
    const byte* GetRes() const { return m_aRes; }
    const byte* GetCK() const { return m_aCK; }
    const byte* GetIK() const { return m_aIK; }
    const byte* GetAuts() const { return m_aAuts; }

  private:
    byte m_aRand[kRandSize] = {};
    byte m_aAutn[kAutnSize] = {};
    byte m_aRes[kResSize] = {};
    byte m_aCK[kCkSize] = {};
    byte m_aIK[kIkSize] = {};
    byte m_aKc[kKcSize] = {};
    byte m_aAuts[kAutsSize] = {};
};
