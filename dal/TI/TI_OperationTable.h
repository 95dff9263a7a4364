// The driver operation table: for each operation of TI_WLAN_AdapterAPI its TI command
// code, the direction of its request, how its arguments become the request's data, and
// what it refuses before any request. The rows are expanded from TI_OperationList.h. The
// plain operations are run from this table; the few that build their own payload take
// their code and sizes from their row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "TI_OperationList.h"

enum class TI_OpKind : uint8_t {
    None,     // no driver request
    Set,      // input only
    Get,      // output only
    SetGet,   // the caller's buffer is both input and output
    Command,  // neither input nor output
    List,     // the adapter allocates the answer buffer (list retrieval)
};

enum class TI_OpData : uint8_t {
    None,
    Value32,     // the integer argument as a 32-bit word in host byte order
    Value8,      // the integer argument's low byte
    Const32,     // a fixed 32-bit word: the row's size column holds the value
    Fixed,       // `size` bytes of the caller's buffer
    Sized,       // the caller's buffer with the caller's size
    Sized16,     // the caller's buffer with the low 16 bits of the caller's size
    LengthWord,  // the caller's record, as long as its first 32-bit word says
    Special,     // the operation builds its own payload
};

enum class TI_OpRefuse : uint8_t {
    None,         // arguments are passed on as they are
    Null,         // a null buffer
    NullOrEmpty,  // the buffer check: a null buffer or a size of 0
};

struct TI_Operation {
    uint16_t no;
    const char* name;  // the virtual operation; the flat function adds "TI_"
    bool flat;         // has a flat function
    uint32_t code;     // TI command code, 0 when no request is sent
    TI_OpKind kind;
    TI_OpData data;
    uint32_t size;  // Fixed: bytes; Const32: the value; List: initial buffer size
    TI_OpRefuse refuse;
    int refused;    // the result of a refusal
    bool low_byte;  // the result is reduced to its low byte (unsigned)
};

// The operations by name, numbered as in the interface.
#define TI_OPERATION_ENUMERATOR(no, name, ...) name = no,
enum class TI_Op : uint16_t { TI_DRIVER_OPERATIONS(TI_OPERATION_ENUMERATOR) };
#undef TI_OPERATION_ENUMERATOR

#define TI_OPERATION_ROW(no, name, flat, body, code, kind, data, size, refuse, refused, low_byte, ...) \
    {no, #name, flat, code, TI_OpKind::kind, TI_OpData::data, size, TI_OpRefuse::refuse, refused, low_byte},
inline constexpr TI_Operation kTIOperations[] = {TI_DRIVER_OPERATIONS(TI_OPERATION_ROW)};
#undef TI_OPERATION_ROW

inline constexpr size_t kTIOperationCount = std::size(kTIOperations);
static_assert(kTIOperationCount == 179);

constexpr const TI_Operation& TI_OperationRow(TI_Op op) { return kTIOperations[static_cast<size_t>(op)]; }

// Each row sits at the index of its operation number, so TI_OperationRow can index.
constexpr bool TI_OperationRowsInOrder() {
    for (size_t i = 0; i < kTIOperationCount; ++i)
        if (kTIOperations[i].no != i) return false;
    return true;
}
static_assert(TI_OperationRowsInOrder());

// The requests that some operations send besides their own row's. `least`: the bytes the
// request carries at the least (a null text sends the code alone).
inline constexpr uint32_t kTIPasswordCode = 0x22346C;   // SetCredentials: the password
inline constexpr uint32_t kTIKeyFileCode = 0x2234C0;    // SetCertificateParameters: the key file
inline constexpr uint32_t kTIValueDataCode = 0x223808;  // Set_223808: a 32-bit value, then data

struct TI_ExtraRequest {
    uint32_t code;
    const char* sender;  // the adapter method that sends it
    TI_OpKind kind;
    uint32_t least;
};

inline constexpr TI_ExtraRequest kTIExtraRequests[] = {
    {kTIPasswordCode, "SetCredentials", TI_OpKind::Set, 0},
    {kTIKeyFileCode, "SetCertificateParameters", TI_OpKind::Set, 0},
    {kTIValueDataCode, "Set_223808", TI_OpKind::Set, 4},
};

// The sixteen codes that supplicant mode forwards to the supplicant daemon.
inline constexpr uint32_t kTISupplicantCodes[16] = {
    0x222014, 0x222034, 0x222040, 0x223404, 0x223410, 0x223460, 0x223464, 0x223468,
    0x22346C, 0x223470, 0x223488, 0x22348C, 0x223494, 0x22349C, 0x2234AC, 0x2234C0,
};

inline constexpr bool TI_IsSupplicantCode(uint32_t code) {
    for (uint32_t c : kTISupplicantCodes)
        if (c == code) return true;
    return false;
}
