// The main of the test executables that show widgets.
#include "support/test_main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return testsupport::runAllTests<QApplication>(argc, argv);
}
