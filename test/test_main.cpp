// The unit tests' entry point: names the program in failure reports as the real programs do, from argv[0].
#include "app/fatal.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setProgramName(argc > 0 ? argv[0] : nullptr);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
