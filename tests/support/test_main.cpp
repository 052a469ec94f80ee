// The main of every test executable: a QApplication (offscreen unless a display is asked for),
// then GoogleTest.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Standard locations point into test folders, so no test reads or writes the user's own
    // preferences or data even when it goes through a service's default instance.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
