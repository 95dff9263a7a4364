// A host for the EAP tests: implements every observer operation, records each call (its name
// and the bytes it was given) and answers from settable values. The method tests of every
// later EAP issue use it.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tessaryClientInfoObserver.h"

namespace eaptest {

class TestObserver : public tessaryClientInfoObserver {
  public:
    struct Call {
        std::string op;
        std::vector<byte> bytes;  // the packet, text or challenge handed over, when there is one
    };

    // Answers; an empty optional text means "refuse".
    bool passwordAnswer = false;
    std::string password;
    bool widePasswordAnswer = false;
    std::wstring widePassword;
    bool userNameAnswer = false;
    std::string userName;
    bool passwordChangeAnswer = false;
    std::string oldPassword, newPassword;
    bool fillWholeBuffer = false;  // writes no terminator: the client must cut the text itself
    bool tokenAnswer = false;
    std::vector<byte> token;
    bool simIdentityAnswer = false;
    std::string simIdentity;
    bool simAlgorithmAnswer = false;
    std::vector<byte> simResult;
    bool reauthStateAnswer = false;
    std::vector<byte> reauthState;
    int32_t verdict = 0;
    bool privateKeyAnswer = true;
    std::vector<byte> hostSignature;   // when not empty, the host signs with these bytes
    uint32_t hostSignatureLength = 0;  // when not 0, the length the host claims instead
    // When set, the host signs with it (returns the signature length; 0 declines).
    std::function<uint32_t(int32_t algorithm, const byte* digest, uint32_t n, byte* out, uint32_t capacity)>
        hostSigner;
    // When set, judges the server chain instead of the fixed verdict.
    std::function<int32_t(const vzlibCertBlob* chain, uint32_t count)> verifier;
    bool keyPasswordAnswer = false;
    std::string keyPassword;
    bool findPacAnswer = true;
    std::vector<byte> pac;

    std::vector<byte> lastThumbprint;    // of the last PrivateKeyOperation
    uint32_t keyPasswordBufferSize = 0;  // of the last QueryKeyPassword

    std::vector<Call> calls;
    std::vector<std::vector<byte>> sent;  // SendEapResponse packets, in order

    size_t Count(const std::string& op) const {
        size_t n = 0;
        for (const Call& c : calls) n += c.op == op;
        return n;
    }
    const Call* Last(const std::string& op) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->op == op) return &*it;
        return nullptr;
    }

    void OnNotification(const byte* text, uint32_t length) override {
        Record("OnNotification", text, length);
    }
    void SendEapResponse(const byte* packet, uint32_t length) override {
        Record("SendEapResponse", packet, length);
        sent.emplace_back(packet, packet + length);
    }
    bool QueryPassword(char* buffer, uint32_t size) override {
        Record("QueryPassword");
        return passwordAnswer && FillText(password, buffer, size);
    }
    bool QueryTokenResponse(const char* challenge, uint32_t length, dcfSecureByteArray& response) override {
        Record("QueryTokenResponse", challenge, length);
        if (tokenAnswer) response.Assign(token.data(), uint32_t(token.size()));
        return tokenAnswer;
    }
    bool QueryTokenCode(dcfSecureByteArray& code, tessaryClientInfo*) override {
        Record("QueryTokenCode");
        if (tokenAnswer) code.Assign(token.data(), uint32_t(token.size()));
        return tokenAnswer;
    }
    bool QueryPasswordChange(const char* prompt, char* oldBuffer, uint32_t oldSize, char* newBuffer,
                             uint32_t newSize) override {
        Record("QueryPasswordChange", prompt, prompt != nullptr ? uint32_t(strlen(prompt)) : 0);
        if (!passwordChangeAnswer) return false;
        return FillText(oldPassword, oldBuffer, oldSize) && FillText(newPassword, newBuffer, newSize);
    }
    void OnObserverEvent6(uint32_t) override { Record("OnObserverEvent6"); }
    void OnSimNotification(uint16_t code) override {
        const byte b[2] = {byte(code >> 8), byte(code)};
        Record("OnSimNotification", b, 2);
    }
    int32_t VerifyServerCertificate(const vzlibCertBlob* chain, uint32_t count) override {
        Record("VerifyServerCertificate", nullptr, count);
        return verifier ? verifier(chain, count) : verdict;
    }
    bool PrivateKeyOperation(int32_t algorithm, int32_t, const byte thumbprint[20], const byte* digest,
                             uint32_t digestLength, const byte*, uint32_t, byte* out, uint32_t capacity,
                             uint32_t* outLength) override {
        Record("PrivateKeyOperation", digest, digestLength);
        lastThumbprint.assign(thumbprint, thumbprint + 20);
        *outLength = 0;
        if (privateKeyAnswer && !hostSignature.empty() && hostSignature.size() <= capacity) {
            std::memcpy(out, hostSignature.data(), hostSignature.size());
            *outLength = uint32_t(hostSignature.size());
        }
        if (privateKeyAnswer && hostSigner)
            *outLength = hostSigner(algorithm, digest, digestLength, out, capacity);
        if (hostSignatureLength != 0) *outLength = hostSignatureLength;
        return privateKeyAnswer;
    }
    bool QueryKeyPassword(const byte thumbprint[20], char* buffer, uint32_t size) override {
        Record("QueryKeyPassword", thumbprint, 20);
        keyPasswordBufferSize = size;
        return keyPasswordAnswer && FillText(keyPassword, buffer, size);
    }
    void OnMethodSuccess() override { Record("OnMethodSuccess"); }
    bool QuerySimIdentity(byte eapType, int32_t kind, dcfSecureStringHolder& identity, uint32_t*) override {
        const byte b[2] = {eapType, byte(kind)};
        Record("QuerySimIdentity", b, 2);
        if (simIdentityAnswer) identity = simIdentity.c_str();
        return simIdentityAnswer;
    }
    bool RunSimAlgorithmRequest(byte eapType, const byte* challenge, uint32_t length,
                                dcfSecureByteArray& result, uint32_t*) override {
        std::vector<byte> b{eapType};
        b.insert(b.end(), challenge, challenge + length);
        Record("RunSimAlgorithmRequest", b.data(), uint32_t(b.size()));
        if (simAlgorithmAnswer) result.Assign(simResult.data(), uint32_t(simResult.size()));
        return simAlgorithmAnswer;
    }
    bool QuerySimReauthState(byte eapType, dcfSecureByteArray& state, uint32_t*) override {
        Record("QuerySimReauthState", &eapType, 1);
        if (reauthStateAnswer) state.Assign(reauthState.data(), uint32_t(reauthState.size()));
        return reauthStateAnswer;
    }
    void StoreSimIdentity(byte eapType, int32_t kind, const char* identity) override {
        std::vector<byte> b{eapType, byte(kind)};
        if (identity != nullptr) b.insert(b.end(), identity, identity + strlen(identity));
        Record("StoreSimIdentity", b.data(), uint32_t(b.size()));
    }
    void StoreSimReauthState(byte eapType, const byte* state, uint32_t length) override {
        std::vector<byte> b{eapType};
        b.insert(b.end(), state, state + length);
        Record("StoreSimReauthState", b.data(), uint32_t(b.size()));
    }
    bool QueryUserName(dcfStringHolder& name) override {
        Record("QueryUserName");
        if (userNameAnswer) name = userName.c_str();
        return userNameAnswer;
    }
    bool QueryWidePassword(dcfSecureWideArray& out) override {
        Record("QueryWidePassword");
        if (widePasswordAnswer) out.Assign(widePassword.data(), uint32_t(widePassword.size()));
        return widePasswordAnswer;
    }
    void StorePac(const char*, const char*, const byte*, uint32_t, const byte* p, uint32_t n,
                  uint32_t) override {
        Record("StorePac", p, n);
    }
    bool FindPac(const char*, const char*, const byte*, uint32_t, dcfSecureByteArray& out) override {
        Record("FindPac");
        out.Assign(pac.data(), uint32_t(pac.size()));
        return findPacAnswer;
    }
    void ReportPacResult(uint32_t, const char*, const char*, const byte*, uint32_t, const byte* p,
                         uint32_t n) override {
        Record("ReportPacResult", p, n);
    }

  private:
    void Record(const char* op, const void* p = nullptr, uint32_t n = 0) {
        const byte* b = static_cast<const byte*>(p);
        calls.push_back({op, b != nullptr ? std::vector<byte>(b, b + n) : std::vector<byte>()});
    }
    // Writes the text into the host buffer; with fillWholeBuffer every byte is text and no
    // terminator is written.
    bool FillText(const std::string& text, char* buffer, uint32_t size) {
        if (fillWholeBuffer) {
            memset(buffer, 'W', size);
            return true;
        }
        if (text.size() >= size) return false;
        memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
};

}  // namespace eaptest
