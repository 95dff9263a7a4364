// The simulated driver's rows: every command code it knows, the size its payload must have
// and what it does with it (the table is in sim_ops.cpp). Written apart from the adapter's
// operation list (dal/TI/TI_OperationList.h) on purpose: a test holds the two side by
// side, so that neither drifts from the other unseen.
#pragma once

#include <cstdint>

#include "sim_radio.h"

namespace tisim {

enum class OpKind : uint8_t {
    kSet,       // input only
    kGet,       // output only
    kSetGet,    // the request's buffer is both input and output
    kCommand,   // neither input nor output
    kList,      // a list the driver writes into the adapter's buffer
    kSetOrGet,  // one code for both directions: the request's flags tell which
};

struct Radio::OpSpec {
    using Handler = Reply (Radio::*)(const Request&, const OpSpec&);

    uint32_t code;
    const char* name;
    OpKind kind;
    uint16_t in_min;    // set, set-get, a setting set-or-get: the input must carry at least this much
    uint16_t out_size;  // get, a reading set-or-get: the natural size of the answer (0: as much as asked)
    uint32_t pair;      // generic get: the set code whose stored value it reads
    uint8_t pair_offset;
    Handler handler;

    // The rows by kind; a setting the driver keeps is stored, a get reads its pair back.
    static constexpr OpSpec set(uint32_t c, const char* n, uint16_t in, Handler h = &Radio::op_store) {
        return {c, n, OpKind::kSet, in, 0, 0, 0, h};
    }
    static constexpr OpSpec get(uint32_t c, const char* n, uint16_t out, uint32_t pair = 0, uint8_t off = 0) {
        return {c, n, OpKind::kGet, 0, out, pair, off, &Radio::op_load};
    }
    static constexpr OpSpec own_get(uint32_t c, const char* n, uint16_t out, Handler h) {
        return {c, n, OpKind::kGet, 0, out, 0, 0, h};
    }
    static constexpr OpSpec setget(uint32_t c, const char* n, uint16_t in, Handler h = &Radio::op_echo) {
        return {c, n, OpKind::kSetGet, in, 0, 0, 0, h};
    }
    static constexpr OpSpec command(uint32_t c, const char* n, Handler h = &Radio::op_command) {
        return {c, n, OpKind::kCommand, 0, 0, 0, 0, h};
    }
    static constexpr OpSpec list(uint32_t c, const char* n, Handler h) {
        return {c, n, OpKind::kList, 0, 0, 0, 0, h};
    }
    // A stored setting that the same code reads back.
    static constexpr OpSpec set_or_get(uint32_t c, const char* n, uint16_t size) {
        return {c, n, OpKind::kSetOrGet, size, size, c, 0, &Radio::op_store_or_load};
    }
};

}  // namespace tisim
