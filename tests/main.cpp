// The test program's entry: the engine is started as the program starts it.
#include <gtest/gtest.h>

#include "codecs/engine.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tw::InitImageEngine();
    return RUN_ALL_TESTS();
}
