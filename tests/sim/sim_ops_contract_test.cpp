// The driver contract below the seam: the simulated driver's rows (sim/sim_ops.cpp) held
// against the adapter's operations (dal/TI/TI_OperationList.h) and the few requests its
// operations send besides their rows'. The two lists are written apart; this is where
// they meet. Every request the adapter sends finds a row of the same code, kind and sizes,
// and the simulated driver knows no code the adapter never sends.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "TI_OperationTable.h"
#include "sim_ops.h"

namespace {

using tisim::OpKind;
using Row = tisim::Radio::OpSpec;

// One request as the adapter sends it.
struct Sent {
    uint32_t code;
    std::string sender;
    TI_OpKind kind;
    std::optional<uint32_t> size;  // what the request carries, when the operation fixes it
};

// The payload's size when the operation fixes it; the caller's data decides the others
// (Sized, Sized16, LengthWord, and an own payload of no fixed size).
std::optional<uint32_t> FixedSize(const TI_Operation& op) {
    switch (op.data) {
        case TI_OpData::Value32:
        case TI_OpData::Const32:
            return 4;
        case TI_OpData::Value8:
            return 1;
        case TI_OpData::Fixed:
            return op.size;
        case TI_OpData::Special:
            if (op.size != 0) return op.size;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::vector<Sent> AdapterRequests() {
    std::vector<Sent> out;
    for (const TI_Operation& op : kTIOperations)
        if (op.code != 0) out.push_back({op.code, op.name, op.kind, FixedSize(op)});
    for (const TI_ExtraRequest& r : kTIExtraRequests) out.push_back({r.code, r.sender, r.kind, r.least});
    return out;
}

std::map<uint32_t, const Row*> SimulatorRows() {
    std::map<uint32_t, const Row*> rows;
    for (const Row& r : tisim::Radio::op_rows()) rows.emplace(r.code, &r);
    return rows;
}

bool KindsAgree(TI_OpKind adapter, OpKind sim) {
    switch (adapter) {
        case TI_OpKind::Set:
            return sim == OpKind::kSet || sim == OpKind::kSetOrGet;
        case TI_OpKind::Get:
            return sim == OpKind::kGet || sim == OpKind::kSetOrGet;
        case TI_OpKind::SetGet:
            return sim == OpKind::kSetGet;
        case TI_OpKind::Command:
            return sim == OpKind::kCommand;
        case TI_OpKind::List:
            return sim == OpKind::kList;
        case TI_OpKind::None:
            return false;
    }
    return false;
}

// Why the row does not fit the request, or "" when it does. A set's input is the fixed
// payload (the simulator's minimum of a payload the caller sizes is its own record's
// rule); a get answers the fixed size, or as much as was asked for.
std::string Mismatch(const Sent& s, const Row& r) {
    if (!KindsAgree(s.kind, r.kind)) return "kinds differ";
    const bool input = s.kind == TI_OpKind::Set || s.kind == TI_OpKind::SetGet;
    if (input && s.size && r.in_min != *s.size)
        return "input " + std::to_string(*s.size) + ", simulator needs " + std::to_string(r.in_min);
    if (s.kind == TI_OpKind::Get && r.out_size != s.size.value_or(0))
        return "answer " + std::to_string(s.size.value_or(0)) + ", simulator gives " +
               std::to_string(r.out_size);
    if (s.kind == TI_OpKind::Command && (r.in_min != 0 || r.out_size != 0))
        return "a command carries nothing";
    return "";
}

TEST(DriverContract, EveryAdapterRequestHasASimulatorRowOfTheSameKindAndSizes) {
    const auto rows = SimulatorRows();
    for (const Sent& s : AdapterRequests()) {
        SCOPED_TRACE(s.sender);
        const auto it = rows.find(s.code);
        if (it == rows.end()) {
            ADD_FAILURE() << "no simulator row for 0x" << std::hex << s.code;
            continue;
        }
        EXPECT_EQ(Mismatch(s, *it->second), "") << it->second->name;
    }
}

TEST(DriverContract, TheSimulatorKnowsNoCodeTheAdapterNeverSends) {
    std::map<uint32_t, int> sent;
    for (const Sent& s : AdapterRequests()) ++sent[s.code];
    std::map<uint32_t, int> seen;
    for (const Row& r : tisim::Radio::op_rows()) {
        EXPECT_TRUE(sent.count(r.code)) << r.name << " (0x" << std::hex << r.code << ")";
        EXPECT_EQ(++seen[r.code], 1) << r.name << ": a second row for its code is never reached";
    }
}

}  // namespace
