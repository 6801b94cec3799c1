// The main of the tests that run real libusb against emulated players. They need umockdev's
// preloaded library (run under umockdev-wrapper); without it they cannot run, and the program
// says why and ends with the skip code CTest is told about.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/emulated/emulated_player.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qirvo::test::EmulationAvailable() && !::testing::GTEST_FLAG(list_tests)) {
        std::fprintf(
            stderr,
            "SKIPPED: umockdev's preload library (libumockdev-preload.so.0) is not loaded in "
            "this process; run the tests under umockdev-wrapper (scripts/setup-deps installs "
            "the package umockdev).\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
