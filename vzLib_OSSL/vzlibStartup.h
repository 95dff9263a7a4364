// Process-wide start of OpenSSL for the TLS library and the certificate library, and the
// lock tables the library keeps while it is initialised.
#pragma once

#include <cstdint>

// Loads OpenSSL's "default" and "legacy" providers into the default library context, once
// per process; later calls return the first call's result. The legacy provider carries
// what stored key files still use (RC2-40 PKCS#12, MD4, DES). Returns true when both are
// loaded; on failure OpenSSL's error queue says why. Never unloaded: OpenSSL cannot be
// restarted once cleaned up, and the library must be able to start again after a stop
// (they are handed back only at process exit).
bool vzlibLoadProviders();

// The lock table and its counters (one mutex and one counter per lock OpenSSL asks for).
// OpenSSL 3 locks itself and asks for one lock; the tables are kept for the callers that
// look at them.
bool vzlibThreadLockSetup();
void vzlibThreadLockCleanup();
void vzlibLockingCallback(int mode, int n, const char* file, int line);
unsigned long vzlibThreadId();
// Diagnostics: the number of locks in the table (0 when none) and the counter of lock n.
int vzlibThreadLockCount();
uint32_t vzlibThreadLockTaken(int n);
