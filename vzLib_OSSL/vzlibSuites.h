// The cipher suites the library knows by number, and the default lists of an identity.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "collections/dcfPrimitiveArray.h"

struct vzlibSuite {
    uint16_t number;
    const char* name;  // OpenSSL's name
    bool exportGrade;
};

// The suite of this number, or null.
const vzlibSuite* vzlibFindSuite(uint16_t number);

// Stores the default list of a server or client identity into list.
void vzlibDefaultSuites(bool server, dcfPrimitiveArray<uint16_t>& list);

// "name1:name2:...": the names, in list order, of the suites this OpenSSL build offers on
// ctx; unknown numbers add nothing, and a server skips the export suites.
std::string vzlibCipherString(SSL_CTX* ctx, const dcfPrimitiveArray<uint16_t>& list, bool server);
