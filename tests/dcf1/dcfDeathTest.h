// The foundation library's assertions print to standard output before they abort; death
// tests read standard error, so the dying statement sends one to the other first.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#define DCF_EXPECT_ASSERTION(statement, regex)  \
    EXPECT_DEATH(                               \
        {                                       \
            std::fflush(stdout);                \
            dup2(STDERR_FILENO, STDOUT_FILENO); \
            statement;                          \
        },                                      \
        regex)
