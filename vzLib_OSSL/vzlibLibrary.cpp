// The library family: start and stop with their reference count, the random pool and the
// debug lines of the calling thread's OpenSSL error queue.
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "dcf/dcfOpenSslProviders.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "dcf/os.h"
#include "vzlib.h"
#include "vzlibErrors.h"
#include "vzlibStartup.h"

namespace {

int32_t g_initCount = 0;

// One server and one client context made and dropped at start: the first one pays for
// loading the method tables, not the first authentication.
void WarmUpContexts() {
    for (const SSL_METHOD* m : {TLS_server_method(), TLS_client_method()}) {
        SSL_CTX* ctx = SSL_CTX_new(m);
        SSL_CTX_free(ctx);
    }
}

bool StartOpenSsl() {
    if (!vzlibThreadLockSetup()) return false;
    if (!dcfLoadOpenSslProviders() ||
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        vzlibThreadLockCleanup();
        return false;
    }
    uint8_t seed[32];
    dcfGetRandomBytes(seed, sizeof seed);
    RAND_seed(seed, sizeof seed);
    dcfSecureZero(seed, sizeof seed);
    WarmUpContexts();
    return true;
}

// OpenSSL 3 cannot be started again once it is cleaned up, so a stop releases only what
// the library set up itself; OpenSSL's own state lives until the process ends.
void StopOpenSsl() { vzlibThreadLockCleanup(); }

}  // namespace

int vzlibInitialize() {
    if (os_interlocked_increment(&g_initCount) == 1 && !StartOpenSsl()) {
        os_interlocked_decrement(&g_initCount);
        return vzlibFailure;
    }
    return vzlibOk;
}

int vzlibCleanup() {
    if (os_interlocked_decrement(&g_initCount) == 0) StopOpenSsl();
    return vzlibOk;
}

int vzlibSeedRandom(const void* bytes, int length) {
    if (bytes != nullptr && length > 0) RAND_seed(bytes, length);
    return vzlibOk;
}

// ---- error texts ----

std::vector<vzlibQueuedError> vzlibPeekErrorQueue() {
    struct Raw {
        unsigned long code;
        std::string file, func, data;
        int line;
    };
    std::vector<Raw> raw;
    const char *file, *func, *data;
    int line, flags;
    unsigned long code;
    while ((code = ERR_get_error_all(&file, &line, &func, &data, &flags)) != 0)
        raw.push_back(
            {code, file ? file : "", func ? func : "", (flags & ERR_TXT_STRING) && data ? data : "", line});
    // Every entry goes back, in order, so that looking consumes nothing.
    std::vector<vzlibQueuedError> out;
    for (const Raw& r : raw) {
        ERR_new();
        ERR_set_debug(r.file.empty() ? nullptr : r.file.c_str(), r.line,
                      r.func.empty() ? nullptr : r.func.c_str());
        if (r.data.empty())
            ERR_set_error(ERR_GET_LIB(r.code), ERR_GET_REASON(r.code), nullptr);
        else
            ERR_set_error(ERR_GET_LIB(r.code), ERR_GET_REASON(r.code), "%s", r.data.c_str());
        out.push_back({r.code, r.file, r.line});
    }
    return out;
}

namespace {

using ErrorEntry = vzlibQueuedError;

// The calling thread's queue as it stood at the last vzlibGetFirstErrorText, and how far
// the reader has come. The queue itself is left as it was.
struct ErrorSnapshot {
    std::vector<ErrorEntry> entries;
    size_t next = 0;
    bool taken = false;
};
thread_local ErrorSnapshot t_errors;

void TakeSnapshot(ErrorSnapshot& s) {
    s.entries = vzlibPeekErrorQueue();
    s.next = 0;
    s.taken = true;
}

// "a/b/name.c" -> "a/b/name"; of what is left only the part after the last '\' is kept.
std::string FileStem(const std::string& file) {
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos) return file;
    std::string stem = file.substr(0, dot);
    const size_t slash = stem.rfind('\\');
    return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

int FormatEntry(const ErrorEntry& e, int index, char* buffer, uint32_t size) {
    const int reason = ERR_GET_REASON(e.code);
    // Reasons 176 and 178 are printed without their text.
    const char* text = reason == 176 || reason == 178 ? nullptr : ERR_reason_error_string(e.code);
    const std::string stem = FileStem(e.file);
    int n;
    if (text != nullptr && !stem.empty())
        n = snprintf(buffer, size, "debug message '%s' (%s:%d:%d)\n", text, stem.c_str(), e.line, index);
    else if (!stem.empty())
        n = snprintf(buffer, size, "debug message (%s:%d:%d)\n", stem.c_str(), e.line, index);
    else if (text != nullptr)
        n = snprintf(buffer, size, "debug message '%s' (%d)\n", text, index);
    else
        n = snprintf(buffer, size, "debug message (%d)\n", index);
    return n < 0 || uint32_t(n) >= size ? vzlibFailure : vzlibOk;
}

int NextErrorText(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return vzlibFailure;
    ErrorSnapshot& s = t_errors;
    if (s.next >= s.entries.size()) return vzlibErrNoMoreErrors;
    const size_t i = s.next++;
    // Entries are numbered as the slots of a ring of 16 that starts at slot 1.
    return FormatEntry(s.entries[i], int((i + 1) % 16), buffer, size);
}

}  // namespace

int vzlibGetFirstErrorText(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return vzlibFailure;
    TakeSnapshot(t_errors);
    return NextErrorText(buffer, size);
}

int vzlibGetNextErrorText(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return vzlibFailure;
    if (!t_errors.taken) TakeSnapshot(t_errors);
    return NextErrorText(buffer, size);
}
