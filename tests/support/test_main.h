#pragma once

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace testsupport {

// The body of every test executable's main: the application object the tests need (offscreen
// unless a display is asked for), then GoogleTest.
template<typename Application>
int runAllTests(int argc, char **argv)
{
    // Standard locations point into test folders, so no test reads or writes the user's own
    // preferences or data even when it goes through a service's default instance.
    QStandardPaths::setTestModeEnabled(true);
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace testsupport
