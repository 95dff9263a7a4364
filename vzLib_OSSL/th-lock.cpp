#include <openssl/crypto.h>
#include <pthread.h>

#include "vzlibStartup.h"

namespace {

pthread_mutex_t* g_locks = nullptr;
uint32_t* g_counts = nullptr;
int g_lockCount = 0;

}  // namespace

bool vzlibThreadLockSetup() {
    const int n = CRYPTO_num_locks();
    g_locks = static_cast<pthread_mutex_t*>(OPENSSL_malloc(size_t(n) * sizeof(pthread_mutex_t)));
    g_counts = static_cast<uint32_t*>(OPENSSL_malloc(size_t(n) * sizeof(uint32_t)));
    if (g_locks == nullptr || g_counts == nullptr) {
        OPENSSL_free(g_locks);
        OPENSSL_free(g_counts);
        g_locks = nullptr;
        g_counts = nullptr;
        return false;
    }
    for (int i = 0; i < n; ++i) {
        g_counts[i] = 0;
        pthread_mutex_init(&g_locks[i], nullptr);
    }
    g_lockCount = n;
    // OpenSSL 3 takes its own locks: the id and locking callbacks it once asked for are
    // accepted and ignored, so installing them is a formality kept for older builds.
    CRYPTO_set_id_callback(vzlibThreadId);
    CRYPTO_set_locking_callback(vzlibLockingCallback);
    return true;
}

void vzlibThreadLockCleanup() {
    CRYPTO_set_locking_callback(nullptr);
    for (int i = 0; i < g_lockCount; ++i) pthread_mutex_destroy(&g_locks[i]);
    OPENSSL_free(g_locks);
    OPENSSL_free(g_counts);
    g_locks = nullptr;
    g_counts = nullptr;
    g_lockCount = 0;
}

// Read and write requests are treated alike; file and line are ignored.
void vzlibLockingCallback(int mode, int n, const char*, int) {
    if (n < 0 || n >= g_lockCount) return;
    if (mode & CRYPTO_LOCK) {
        pthread_mutex_lock(&g_locks[n]);
        ++g_counts[n];
    } else {
        pthread_mutex_unlock(&g_locks[n]);
    }
}

unsigned long vzlibThreadId() { return static_cast<unsigned long>(pthread_self()); }

int vzlibThreadLockCount() { return g_lockCount; }

uint32_t vzlibThreadLockTaken(int n) { return n >= 0 && n < g_lockCount ? g_counts[n] : 0; }
