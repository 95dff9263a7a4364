// A method client that plays a script, behind the client information's factory through the
// test seam: the sequencer and link tests drive it without a real method or server.
//
//   eaptest::ScriptedFactory factory;            // installs the hook, removes it when it goes
//   factory.script[4] = {...};                   // what the method created for type 4 does
//   ... factory.created, factory.log record what happened
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "radEapDefs.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"

namespace eaptest {

struct MethodScript {
    std::string name = "scripted";
    tessaryEapStatus methodId = 0x0C000000;
    tessaryEapStatus begin = 0;            // BeginAuthentication's answer
    tessaryEapStatus process = 0;          // ProcessRequest's answer
    bool authenticateAfterRequest = true;  // the first request makes it authenticated
    uint32_t responseData = 1;             // type-data bytes of each response (0x5A each)
    bool nonRequests = false;              // HandlesNonRequestPackets
    bool generatesKeys = true;
    bool restartAfterFailure = false;
    int32_t cipherSuite = -1;                       // -1: no TLS session attribute
    tessaryEapStatus result = TESSARY_EAP_SUCCESS;  // GetAuthResult once authenticated
};

// What every scripted method did, across its lifetime, as "type:operation" lines.
inline std::vector<std::string>& ScriptLog() {
    static std::vector<std::string> log;
    return log;
}

class ScriptedMethod : public tessaryEapClientBase {
  public:
    ScriptedMethod(tessaryClientInfo& info, uint32_t type, const MethodScript& script)
        : tessaryEapClientBase(&info, script.methodId), m_type(type), m_script(script) {}
    ~ScriptedMethod() override { Log("deleted"); }

    tessaryEapStatus BeginAuthentication() override {
        Log("begin");
        return m_script.begin;
    }
    tessaryEapStatus GetAuthResult() override {
        return m_bAuthenticated ? MakeStatus(m_script.result) : MakeStatus(TESSARY_EAP_INCOMPLETE);
    }
    const char* GetMethodName() override { return m_script.name.c_str(); }
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override {
        if (!m_script.generatesKeys || !m_bAuthenticated) return false;
        for (uint32_t i = 0; i < kTessaryMasterSessionKeySize; ++i) msk[i] = byte(m_type + i);
        return true;
    }
    bool GetTlsSessionAttribute(uint16_t* value) override {
        if (m_script.cipherSuite < 0) return false;
        *value = uint16_t(m_script.cipherSuite);
        return true;
    }
    void EndAuthentication(bool keep) override { Log(keep ? "end keep" : "end drop"); }
    void AbortAuthentication() override { Log("abort"); }
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override {
        Log("process code " + std::to_string(packet[0]) + " type " +
            std::to_string(length > 4 ? packet[4] : 0));
        m_response.SetHeader(RAD_EAP_CODE_RESPONSE, packet[1], byte(m_type));
        for (uint32_t i = 0; i < m_script.responseData; ++i) m_response.AppendByte(0x5A);
        m_response.SetLength();
        if (m_script.process == 0 && m_script.authenticateAfterRequest) SetAuthenticated(true);
        return m_script.process;
    }
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }
    bool HandlesNonRequestPackets() override { return m_script.nonRequests; }
    bool GeneratesKeys() override { return m_script.generatesKeys; }
    bool RestartAfterFailure() override { return m_script.restartAfterFailure; }

  private:
    void Log(const std::string& what) { ScriptLog().push_back(std::to_string(m_type) + ":" + what); }

    uint32_t m_type;
    MethodScript m_script;
    radEapPacketBuffer m_response;
};

// Installs the factory hook for its lifetime: types with a script get a scripted method,
// every other type goes to the real table.
class ScriptedFactory {
  public:
    std::map<uint32_t, MethodScript> script;
    std::vector<std::pair<uint32_t, bool>> created;  // (type, password flag) of each request

    ScriptedFactory() {
        Current() = this;
        ScriptLog().clear();
        tessarySetEapClientFactoryForTest(&Hook);
    }
    ~ScriptedFactory() {
        tessarySetEapClientFactoryForTest(nullptr);
        Current() = nullptr;
    }
    ScriptedFactory(const ScriptedFactory&) = delete;
    ScriptedFactory& operator=(const ScriptedFactory&) = delete;

  private:
    static ScriptedFactory*& Current() {
        static ScriptedFactory* current = nullptr;
        return current;
    }
    static tessaryEapClient* Hook(tessaryClientInfo& info, uint32_t type, bool flag) {
        ScriptedFactory* f = Current();
        f->created.emplace_back(type, flag);
        auto it = f->script.find(type);
        if (it == f->script.end()) return tessaryCreateEapClientFromTable(info, type, flag);
        return new ScriptedMethod(info, type, it->second);
    }
};

}  // namespace eaptest
