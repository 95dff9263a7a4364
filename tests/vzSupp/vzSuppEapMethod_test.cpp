// The EAP-method plug-in as a host drives it: the request records, who frees what, and a
// method run through the entries.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eap_scripted_method.h"
#include "eap_test_util.h"
#include "tessarySuppCertList.h"
#include "vzSuppEapMethod.h"
#include "vzstk.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::Text;

namespace {

struct Handle {
    VZSTK_HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr) VZSTK_Release(h);
    }
};

// The recording host: each request's kind and size, then the test's answer.
struct Host {
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    std::vector<uint32_t> statuses;
    std::function<void(VZSTK_EAPPLUGIN_REQUEST*)> answer;
    static void Callback(void* self, VZSTK_EAPPLUGIN_REQUEST* r, VZSTK_HANDLE plugin) {
        auto& host = *static_cast<Host*>(self);
        EXPECT_EQ(r->Plugin, plugin);
        host.requests.emplace_back(r->Kind, r->Size);
        if (r->Kind == VZSTK_EAPPLUGIN_REQ_STATUS)
            host.statuses.push_back(reinterpret_cast<VZSTK_EAPPLUGIN_STATUS_REQUEST*>(r)->Status);
        if (host.answer) host.answer(r);
    }
};

char* Malloced(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

vzSuppEapMethod* Method(VZSTK_HANDLE h) {
    return static_cast<vzSuppEapMethod*>(static_cast<dcfRefCount*>(h));
}

struct Plugin {
    Handle context, plugin;
    Host host;
    explicit Plugin(int32_t type = 4, bool withHost = true) {
        EXPECT_EQ(VZSTK_CONTEXT_Create(&context.h), 0u);
        EXPECT_EQ(VZSTK_EAPPLUGIN_Create(context.h, type, &plugin.h), 0u);
        if (withHost) VZSTK_EAPPLUGIN_SetCallback(plugin.h, &Host::Callback, &host);
    }
    vzSuppEapMethod* operator->() { return Method(plugin.h); }
};

TEST(vzSuppEapMethod, WithoutACallbackEveryQuestionIsNo) {
    Plugin p(4, false);
    char buffer[64] = "x", second[64] = "y";
    EXPECT_FALSE(p->QueryPassword(buffer, sizeof buffer));
    EXPECT_FALSE(p->QueryPasswordChange("prompt", buffer, 64, second, 64));
    dcfSecureByteArray response;
    EXPECT_FALSE(p->QueryTokenResponse("challenge", 9, response));
    EXPECT_NE(p->VerifyServerCertificate(nullptr, 0), 0);
    uint32_t length = 7;
    byte out[20] = {};
    EXPECT_FALSE(p->PrivateKeyOperation(114, 0, out, out, 8, nullptr, 0, out, 8, &length) && length != 0);
    p->ReportStatus(0x2000);  // nothing to tell
    dcfSecureByteArray code;
    EXPECT_FALSE(p->QueryTokenCode(code, nullptr));
    EXPECT_FALSE(p->QueryKeyPassword(out, buffer, 64));  // the thumbprint is 20 bytes
    dcfStringHolder name;
    EXPECT_FALSE(p->QueryUserName(name));
    dcfSecureByteArray pac;
    EXPECT_FALSE(p->FindPac("", "", nullptr, 0, pac));
}

TEST(vzSuppEapMethod, StringAnswers) {
    struct Case {
        const char* name;
        uint32_t size;
        std::string answer;
        bool accepted;
    };
    const Case cases[] = {
        {"size - 1 fits", 16, std::string(15, 'p'), true},
        {"size does not", 16, std::string(16, 'p'), false},
        {"no answer", 16, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plugin p;
        p.host.answer = [&](VZSTK_EAPPLUGIN_REQUEST* r) {
            if (!c.answer.empty())
                reinterpret_cast<VZSTK_EAPPLUGIN_PASSWORD_REQUEST*>(r)->Password = Malloced(c.answer);
        };
        std::string buffer(c.size, 'x');
        EXPECT_EQ(p->QueryPassword(buffer.data(), c.size), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(std::string(buffer.c_str()), c.answer);
        }
        ASSERT_EQ(p.host.requests.size(), 1u);
        EXPECT_EQ(p.host.requests[0].first, uint32_t(VZSTK_EAPPLUGIN_REQ_PASSWORD));
        EXPECT_EQ(p.host.requests[0].second, sizeof(VZSTK_EAPPLUGIN_PASSWORD_REQUEST));
        // ASan reports an answer the plug-in did not free.
    }
}

TEST(vzSuppEapMethod, CredentialAnswers) {
    struct Case {
        const char* name;
        std::string user, password;
        bool accepted;
        std::string userOut, passwordOut;
    };
    const Case cases[] = {
        {"both fit", "anna", "pw", true, "anna", "pw"},
        {"a user name that does not fit stops there", std::string(32, 'u'), "pw", false, "keep", "keep"},
        {"a password that does not fit", "anna", std::string(32, 'p'), false, "anna", "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plugin p;
        std::string prompt;
        p.host.answer = [&](VZSTK_EAPPLUGIN_REQUEST* r) {
            auto* q = reinterpret_cast<VZSTK_EAPPLUGIN_CREDENTIALS_REQUEST*>(r);
            prompt = q->Prompt;
            q->UserName = Malloced(c.user);
            q->Password = Malloced(c.password);
        };
        char user[32] = "keep", password[32] = "keep";
        EXPECT_EQ(p->QueryPasswordChange("Change it", user, 32, password, 32), c.accepted);
        EXPECT_EQ(prompt, "Change it");
        EXPECT_EQ(std::string(user), c.userOut);
        EXPECT_EQ(std::string(password), c.passwordOut);
    }
}

TEST(vzSuppEapMethod, ChallengeResponseAndCertificate) {
    Plugin p;
    std::string challenge;
    p.host.answer = [&](VZSTK_EAPPLUGIN_REQUEST* r) {
        auto* q = reinterpret_cast<VZSTK_EAPPLUGIN_RESPONSE_REQUEST*>(r);
        challenge = q->Challenge;
        q->Response = reinterpret_cast<uint8_t*>(Malloced("4711"));
        q->ResponseLength = 4;
    };
    dcfSecureByteArray response(reinterpret_cast<const byte*>("old"), 3);
    EXPECT_TRUE(p->QueryTokenResponse("Code?xyz", 5, response));
    EXPECT_EQ(challenge, "Code?");
    EXPECT_EQ(Bytes(response.GetData(), response.GetData() + response.GetSize()), Text("4711"));

    // The server's chain as a list of the plug-in's context, released after the call.
    const Bytes a = FromHex("3003020101"), b = FromHex("3003020102");
    const vzlibCertBlob chain[2] = {{a.data(), 5}, {b.data(), 5}};
    p.host.answer = [&](VZSTK_EAPPLUGIN_REQUEST* r) {
        auto* q = reinterpret_cast<VZSTK_EAPPLUGIN_SERVER_CERTIFICATE_REQUEST*>(r);
        EXPECT_EQ(q->Decision, 8u);
        uint32_t count = 0;
        VZSTK_CERTLIST_GetCount(q->CertificateList, &count);
        EXPECT_EQ(count, 2u);
        q->Decision = 0;
    };
    EXPECT_EQ(p->VerifyServerCertificate(chain, 2), 0);
    p.host.answer = nullptr;  // a host that ignores the question has not trusted the server
    EXPECT_EQ(p->VerifyServerCertificate(chain, 2), 8);
}

TEST(vzSuppEapMethod, PrivateKey) {
    const Bytes signature(40, 0x5A);
    struct Case {
        const char* name;
        int32_t objectId;
        uint32_t resultLength;
        uint32_t capacity;
        uint32_t failed;
        bool result;
        size_t requests;
    };
    const Case cases[] = {
        {"object id 6: no request", 6, 40, 40, 0, false, 0},
        {"exactly the output size", 114, 40, 40, 0, true, 1},
        {"one byte more", 116, 40, 39, 0, false, 1},
        {"refused by the host", 114, 40, 64, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plugin p;
        p.host.answer = [&](VZSTK_EAPPLUGIN_REQUEST* r) {
            auto* q = reinterpret_cast<VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST*>(r);
            EXPECT_EQ(q->Operation, c.objectId == 114 ? 1u : 2u);
            EXPECT_EQ(Bytes(q->Thumbprint, q->Thumbprint + 20), Bytes(20, 0xAB));
            EXPECT_EQ(Bytes(q->Data1, q->Data1 + q->Data1Length), Bytes(36, 1));
            EXPECT_EQ(Bytes(q->Data2, q->Data2 + q->Data2Length), Bytes(3, 2));
            q->Result = static_cast<uint8_t*>(std::malloc(c.resultLength));
            std::memcpy(q->Result, signature.data(), c.resultLength);
            q->ResultLength = c.resultLength;
            q->Failed = c.failed;
        };
        Bytes out(64, 0), thumbprint(20, 0xAB), digest(36, 1), log(3, 2);
        uint32_t length = 777;
        EXPECT_EQ(p->PrivateKeyOperation(c.objectId, 128, thumbprint.data(), digest.data(), 36, log.data(), 3,
                                         out.data(), c.capacity, &length),
                  c.result);
        EXPECT_EQ(p.host.requests.size(), c.requests);
        EXPECT_EQ(length, c.result ? c.resultLength : 777u);
        if (c.result) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), signature);
        }
    }
}

Bytes Md5(const Bytes& in) {
    Bytes out(16);
    EVP_Digest(in.data(), in.size(), out.data(), nullptr, EVP_md5(), nullptr);
    return out;
}

// EAP-MD5 through the entries: the server's challenge, the password from the host, the
// response checked as the server would, then the result.
TEST(vzSuppEapMethod, Md5ThroughTheEntries) {
    Plugin p(4);
    Handle identity;
    ASSERT_EQ(VZSTK_IDENTITY_Create(p.context.h, &identity.h), 0u);
    VZSTK_IDENTITY_SetUserName(identity.h, "anna");
    VZSTK_IDENTITY_Finalize(identity.h);
    EXPECT_EQ(VZSTK_EAPPLUGIN_SetIdentity(p.plugin.h, identity.h), 0u);
    p.host.answer = [](VZSTK_EAPPLUGIN_REQUEST* r) {
        if (r->Kind == VZSTK_EAPPLUGIN_REQ_PASSWORD)
            reinterpret_cast<VZSTK_EAPPLUGIN_PASSWORD_REQUEST*>(r)->Password = Malloced("secret");
    };
    // Before Begin there is no method: statuses 0x2000 reach the host.
    uint8_t buffer[128];
    uint32_t length = 99;
    EXPECT_EQ(VZSTK_EAPPLUGIN_GetResponse(p.plugin.h, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(length, 0u);
    VZSTK_BUFFER key{reinterpret_cast<uint8_t*>(1), 1};
    EXPECT_EQ(VZSTK_EAPPLUGIN_GetMasterSessionKey(p.plugin.h, &key), 0x80004005u);
    EXPECT_EQ(key.pData, nullptr);
    EXPECT_EQ(p.host.statuses, std::vector<uint32_t>{0x2000});

    ASSERT_EQ(VZSTK_EAPPLUGIN_Begin(p.plugin.h), 0u);
    const Bytes value = FromHex("0102030405060708090A0B0C0D0E0F10");
    const Bytes request = FromHex("01 2A 0016 04 10") + value;
    EXPECT_EQ(VZSTK_EAPPLUGIN_ProcessRequest(p.plugin.h, request.data(), uint32_t(request.size())), 0u);
    EXPECT_EQ(VZSTK_EAPPLUGIN_GetResponse(p.plugin.h, buffer, sizeof buffer, &length), 0u);
    const Bytes expected = FromHex("02 2A 0016 04 10") + Md5(FromHex("2A") + Text("secret") + value);
    EXPECT_EQ(Bytes(buffer, buffer + length), expected);
    EXPECT_EQ(VZSTK_EAPPLUGIN_Poll(p.plugin.h, 0), 0u);
    p.host.statuses.clear();
    EXPECT_EQ(VZSTK_EAPPLUGIN_GetResult(p.plugin.h, 0), 0u);
    EXPECT_TRUE(p.host.statuses.empty()) << std::hex << p.host.statuses[0];
    EXPECT_EQ(VZSTK_EAPPLUGIN_EndSuccess(p.plugin.h), 0u);
    // A too small response buffer is a status for the host, and no length.
    EXPECT_EQ(VZSTK_EAPPLUGIN_ProcessRequest(p.plugin.h, request.data(), uint32_t(request.size())), 0u);
    EXPECT_EQ(VZSTK_EAPPLUGIN_GetResponse(p.plugin.h, buffer, 4, &length), 0u);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(p.host.statuses.size(), 1u);
    EXPECT_EQ(p.host.statuses[0] & 0xFFF000, 0x7000u);
}

TEST(vzSuppEapMethod, MasterSessionKeyOfAScriptedMethod) {
    eaptest::ScriptedFactory factory;
    factory.script[99] = {};
    Plugin p(99);
    Handle identity;
    ASSERT_EQ(VZSTK_IDENTITY_Create(p.context.h, &identity.h), 0u);
    VZSTK_EAPPLUGIN_SetIdentity(p.plugin.h, identity.h);
    // Without credentials loaded (no identity) Begin fails.
    Plugin bare(99);
    EXPECT_EQ(VZSTK_EAPPLUGIN_Begin(bare.plugin.h), 0x80004005u);

    ASSERT_EQ(VZSTK_EAPPLUGIN_Begin(p.plugin.h), 0u);
    const Bytes request = FromHex("01 07 0005 63");
    VZSTK_EAPPLUGIN_ProcessRequest(p.plugin.h, request.data(), uint32_t(request.size()));
    VZSTK_BUFFER key{};
    ASSERT_EQ(VZSTK_EAPPLUGIN_GetMasterSessionKey(p.plugin.h, &key), 0u);
    ASSERT_EQ(key.nLength, 64u);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(key.pData[i], byte(99 + i));
    VZSTK_Free(key.pData);
    EXPECT_EQ(VZSTK_EAPPLUGIN_EndFailure(p.plugin.h), 0u);
    EXPECT_EQ(eaptest::ScriptLog().back(), "99:end drop");

    // A failed result is reported; an unknown type makes no method.
    factory.script[98].result = 0x0C003000;
    Plugin failing(98);
    VZSTK_EAPPLUGIN_SetIdentity(failing.plugin.h, identity.h);
    ASSERT_EQ(VZSTK_EAPPLUGIN_Begin(failing.plugin.h), 0u);
    VZSTK_EAPPLUGIN_ProcessRequest(failing.plugin.h, request.data(), uint32_t(request.size()));
    VZSTK_EAPPLUGIN_GetResult(failing.plugin.h, 0);
    EXPECT_EQ(failing.host.statuses, std::vector<uint32_t>{0x0C003000});
    Plugin unknown(200);
    VZSTK_EAPPLUGIN_SetIdentity(unknown.plugin.h, identity.h);
    EXPECT_EQ(VZSTK_EAPPLUGIN_Begin(unknown.plugin.h), 0x80004005u);
}

}  // namespace
