// The first TLS failure of a connection as a result code, from the OpenSSL reason and, for
// a failed certificate check, the connection's verification result.
#pragma once

int vzlibMapFailure(unsigned long error, long verify_result);
int vzlibMapVerifyResult(long verify_result);
