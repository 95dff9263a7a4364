// OpenSSL's providers for the whole process: one start-up below every library that calls
// OpenSSL (the certificate library, the TLS engine), so that none of them needs another
// to get it.
#pragma once

// Loads OpenSSL's "default" and "legacy" providers into the default library context, once
// per process; later calls return the first call's result. The legacy provider carries
// what stored key files still use (RC2-40 PKCS#12, MD4, DES). Returns true when both are
// loaded; on failure OpenSSL's error queue says why. Never unloaded while the process
// runs: OpenSSL cannot be restarted once cleaned up, and the libraries must be able to
// start again after a stop (the providers are handed back only at process exit).
bool dcfLoadOpenSslProviders();
