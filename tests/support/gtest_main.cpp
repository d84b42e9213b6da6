#include <QCoreApplication>

#include <gtest/gtest.h>

// The default main of the test programs: one application object, so sockets,
// timers and local event loops work. Window tests link quillon_widgets_testmain.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
