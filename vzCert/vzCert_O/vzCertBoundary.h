// The method boundary of every certificate-library object: no exception leaves a method.
// A dcf exception gets a new level {file, line, "Exception Handled"} (or "!!! exception
// levels exceeded !!!" when all five are in use) and is printed as handled; anything else
// becomes a dcfRunTimeException that is stamped and printed the same way. Either way the
// method answers S_FALSE.
//
// The file is the unit's source path without extension and the line the method's, both
// fixed texts, since the printed reports are compared.
#pragma once

#include <exception>

#include "dcf/dcfException.h"
#include "vzCertInterfaces.h"

inline constexpr const char kVzCertForeignException[] = "non-DCF exception caught in vzCert implementation";

template <class Body>
HRESULT vzCertBoundary(const char* file, int line, Body&& body) noexcept {
    try {
        return body();
    } catch (dcfException& e) {
        dcfHandleException(e, line, file);
    } catch (...) {
        dcfRunTimeException e(kVzCertForeignException);
        dcfHandleException(e, line, file);
    }
    return VZ_CERT_S_FALSE;
}
