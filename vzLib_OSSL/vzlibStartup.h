// The lock tables the TLS library keeps while it is initialised. OpenSSL's providers are
// started below it, by dcfLoadOpenSslProviders (dcf/dcfOpenSslProviders.h).
#pragma once

#include <cstdint>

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
