// main() for the window's tests: they need the tool's own application object.
#pragma once

#include "Application.h"

#include <QTest>

#define BREM_TEST_MAIN(TestClass)                                                                  \
    int main(int argc, char** argv) {                                                              \
        TApplication application(argc, argv);                                                      \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
