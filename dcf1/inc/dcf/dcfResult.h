// Result codes of the foundation library: 32-bit values in the HRESULT convention, where
// the top bit marks a failure.
#pragma once

#include <cstdint>

typedef uint32_t HRESULT;

// Success.
constexpr HRESULT DCF_S_OK = 0x00000000u;
// A boundary caught and printed an exception; not a failure by the top-bit rule.
constexpr HRESULT DCF_S_HANDLED = 0x00000001u;
// Not implemented: what every QueryInterface answers.
constexpr HRESULT DCF_E_NOTIMPL = 0x80000001u;
// Invalid or missing target (a required pointer is NULL, an object is not initialised).
constexpr HRESULT DCF_E_POINTER = 0x80004003u;
// Unspecified failure; stored in an exception it means "use the class default".
constexpr HRESULT DCF_E_FAIL = 0x80004005u;
// Not supported by the platform.
constexpr HRESULT DCF_E_UNSUPPORTED = 0x80004021u;
// Call not allowed in the current state.
constexpr HRESULT DCF_E_ACCESSDENIED = 0x80070005u;
// Out of memory.
constexpr HRESULT DCF_E_OUTOFMEMORY = 0x8007000Eu;
// Invalid argument, or an output buffer too small.
constexpr HRESULT DCF_E_INVALIDARG = 0x80070057u;

// True exactly when the top bit of the code is set.
constexpr bool dcfFailed(HRESULT code) { return (code & 0x80000000u) != 0; }
