// The main of the test executables without widgets: the channels and the application core.
#include "support/test_main.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    return testsupport::runAllTests<QGuiApplication>(argc, argv);
}
