// Arbitrary PAC files: the reader stays inside the image, keeps at most 30 PACs with
// identities of at most 99 characters, and what it read writes back to a file that reads
// back the same.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "keysmith_pacstore.h"

namespace {

std::string Dir() {
    static std::string dir = [] {
        char t[] = "/tmp/pacfuzz.XXXXXX";
        return std::string(mkdtemp(t) != nullptr ? t : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Dir() + "/pacs";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    PacStore store(path);
    const int rc = store.ReadFile();
    if (rc != 0 && rc != -1) abort();
    if (store.Count() > kPacQueueLimit || store.Changed()) abort();
    for (const auto& p : store.Queue())
        if (p->pszIdentity.Get() != nullptr && std::strlen(p->pszIdentity.Get()) > kPacIdentityMax) abort();
    if (rc != 0) return 0;

    const std::string image = store.Image();
    if (image.size() > kPacImageLimit) abort();
    if (store.WriteFile() != 0) abort();
    PacStore again(path);
    if (image.empty()) return 0;
    if (again.ReadFile() != 0 || again.Image() != image) abort();
    return 0;
}
