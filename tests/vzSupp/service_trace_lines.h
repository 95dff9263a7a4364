// The texts of the service's trace lines while a piece of code runs: the trace pointed at
// standard error and captured, each line's "[ms] - TISMgr thID = 0x..h " taken off.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keysmith_trace.h"

namespace keysmith_test {

template <class F>
std::vector<std::string> TraceLines(F f) {
    TISMgrSetTraceTarget(stderr);
    ::testing::internal::CaptureStderr();
    f();
    const std::string out = ::testing::internal::GetCapturedStderr();
    TISMgrSetTraceTarget(nullptr);
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        const size_t text = line.find("h ", line.find("thID = "));
        lines.push_back(text != std::string::npos ? line.substr(text + 2) : line);
    }
    return lines;
}

}  // namespace keysmith_test
