#include <QApplication>

#include <gtest/gtest.h>

// The main of the test programs that make widgets: one QApplication. They never
// need a display, also not when CTest lists them without the test environment.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
