#pragma once

// What a test that checks against real things needs besides the code: tools
// on the PATH, an X display, root. Locally a missing one skips the test and
// names it. Under CI (CI=true) the machine has every one of them (tools/setup
// installs the tools), so a missing one fails the test: a skip would pass
// unnoticed.

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>

namespace kwelo::test {

// Whether the program is on the PATH.
bool hasTool(const char* name);

// Whether every named program is on the PATH.
bool haveTools(std::span<const char* const> names);

// Names the programs missing from the PATH ("sox is missing from PATH");
// empty when every one is there.
std::string missingTools(std::span<const char* const> names);

// Whether an unmet precondition fails the test (CI=true) rather than skips it.
bool preconditionsAreRequired();

}  // namespace kwelo::test

// Needs every named tool on the PATH: KWELO_REQUIRE_TOOLS("sox", "flac"), or
// KWELO_REQUIRE_TOOLS(kTools) for a std::array of names. Like GTEST_SKIP it
// returns from the test body or SetUp().
#define KWELO_REQUIRE_TOOLS(...) \
    KWELO_REQUIRE_MET_(::kwelo::test::missingTools(std::array{__VA_ARGS__}))

// Needs a precondition other than a tool, named by what:
// KWELO_REQUIRE(::geteuid() == 0, "root to connect as another user").
#define KWELO_REQUIRE(condition, what) \
    KWELO_REQUIRE_MET_((condition) ? std::string() : std::string("needs ") + (what))

// The switch keeps an else after the macro from binding to its if.
#define KWELO_REQUIRE_MET_(unmetText)                                             \
    switch (0)                                                                    \
    case 0:                                                                       \
    default:                                                                      \
        if (const std::string kweloUnmet_ = (unmetText); kweloUnmet_.empty()) {   \
        } else if (::kwelo::test::preconditionsAreRequired())                     \
            GTEST_FAIL() << kweloUnmet_ << " (CI=true: tools/setup provides it)"; \
        else                                                                      \
            GTEST_SKIP() << kweloUnmet_
