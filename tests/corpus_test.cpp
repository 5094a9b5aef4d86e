// The conformance corpus lies outside the repository. The tests that use it skip when it
// is absent, so a fresh clone passes on its own; with TARNWICK_REQUIRE_CORPUS=1 (as CI
// runs) its absence is a failure instead of a quiet skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/helpers.h"

TEST(Corpus, PresentWhenRequired) {
    const char* required = std::getenv("TARNWICK_REQUIRE_CORPUS");
    if (!required || std::string(required) != "1") GTEST_SKIP() << "TARNWICK_REQUIRE_CORPUS is not 1";
    EXPECT_FALSE(twtest::CorpusDir().empty())
        << "the conformance corpus is required but not found (../shared/corpus or $TARNWICK_CORPUS)";
}
