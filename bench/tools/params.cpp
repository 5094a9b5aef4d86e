// Writes a parameters file for the peer benchmark: the default record with the TIFF
// writer's compression set, so that a run of the program reads it as its user parameters.
//
//   tarnwick_params FILE TIFF-COMPRESSION
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "io/params.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick_params FILE TIFF-COMPRESSION\n");
        return 2;
    }
    char* end = nullptr;
    const long compression = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || compression < 0 || compression > 10) {
        std::fprintf(stderr, "tarnwick_params: the TIFF compression is a number from 0 to 10\n");
        return 2;
    }
    try {
        tw::TIOParamsVals params;
        params.TiffCompression = uint8_t(compression);
        params.SaveToFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick_params: %s\n", e.what());
        return 1;
    }
    return 0;
}
