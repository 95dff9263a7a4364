// Arbitrary tunnel data for each inner client of EAP-TTLS, without a tunnel: the first byte
// picks the client, the rest is split into up to three server messages. Every client must
// stay inside the bytes (exact heap copies), and whatever it answers must be well-formed AVPs.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../vzSupp/eap_test_observer.h"
#include "radDiameterParser.h"
#include "tessaryClientInfo.h"
#include "tessaryTtlsAuthClient.h"

namespace {

std::unique_ptr<tessaryTtlsAuthClient> MakeClient(int kind, tessaryClientInfo& info) {
    switch (kind % 7) {
        case 0:
            return std::make_unique<tessaryTtlsAuthClientPap>(&info);
        case 1:
            return std::make_unique<tessaryTtlsAuthClientPapToken>(&info);
        case 2:
            return std::make_unique<tessaryTtlsAuthClientChap>(&info);
        case 3:
            return std::make_unique<tessaryTtlsAuthClientMschap>(&info);
        case 4:
            return std::make_unique<tessaryTtlsAuthClientMschap2>(&info);
        case 5:
            return std::make_unique<tessaryTtlsAuthClientEap>(&info);
        default:
            return std::make_unique<tessaryTtlsAuthClientResumed>(&info);
    }
}

void CheckAnswer(const radDiameterFormatter& answer) {
    radDiameterParser p(answer.GetData(), uint32_t(answer.GetLength()));
    while (!p.AtEnd())
        if (!p.Next()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;  // the step lines
    (void)quiet;
    if (size < 1 || size > 1 << 14) return 0;

    eaptest::TestObserver host;
    host.tokenAnswer = true;
    host.token = {'4', '2'};
    host.passwordChangeAnswer = true;
    host.oldPassword = "old";
    host.newPassword = "new";
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    identity->SetUserName("fuzz");
    identity->SetPassword(tessarySuppIdentity::kPassword, "old");
    const int32_t inner[] = {4, 6, 26};
    identity->SetEapTypes(tessarySuppIdentity::kTtlsTypes, inner, 3);
    {
        tessaryClientInfo info(&host);
        info.SetIdentity(identity);
        info.LoadCredentials();
        std::unique_ptr<tessaryTtlsAuthClient> client = MakeClient(data[0], info);
        const byte challenge[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
        client->SetChallenge(challenge, client->GetChallengeLength());

        radDiameterFormatter first;
        tessaryTtlsProcessInnerAvps(*client, nullptr, 0, first, TESSARY_EAP_ID_TTLS);
        CheckAnswer(first);

        const byte* rest = data + 1;
        size_t left = size - 1;
        for (int round = 0; round < 3 && left > 0; ++round) {
            const size_t n = round == 2 ? left : (left > 1 ? rest[0] % left : left);
            std::unique_ptr<byte[]> copy(new byte[n ? n : 1]);
            if (n != 0) std::memcpy(copy.get(), rest, n);
            radDiameterFormatter answer;
            const tessaryEapStatus s =
                tessaryTtlsProcessInnerAvps(*client, copy.get(), uint32_t(n), answer, TESSARY_EAP_ID_TTLS);
            CheckAnswer(answer);
            answer.Wipe();
            rest += n;
            left -= n;
            if (s != 0) break;
        }
    }
    identity->Release();
    return 0;
}
