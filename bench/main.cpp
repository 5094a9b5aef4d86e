// The benchmark program's entry: the engine is started as the program starts it.
#include <benchmark/benchmark.h>

#include "codecs/engine.h"

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tw::InitImageEngine();
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
