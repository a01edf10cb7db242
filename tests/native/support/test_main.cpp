// Shared entry point of the native suites. Tests run with no logger installed unless a
// suite installs one itself.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
