/*
 * Checks the free function placeOnScreen, which gets a window rectangle and the usable areas of
 * the screens and returns the corner where the window goes. Qt Test fills the table first and then
 * runs the test slot once per row. Expected corners are written as an area's edge minus the window
 * size, so the 323 by 360 in the rows must match the QSize in the test body.
 */
#include "application.h"
#include "placement.h"

#include <QTest>

class PlacementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placeOnScreen_data();
    void placeOnScreen();
};

void PlacementTest::placeOnScreen_data()
{
    // Two screens side by side, the right one lower and smaller, each with a panel taken off:
    // the left one loses 30 pixels at its bottom, the right one 24 at its top.
    const QList<QRect> twoScreens{QRect(0, 0, 1920, 1050), QRect(1920, 24 + 200, 1280, 1024 - 24)};
    QTest::addColumn<QList<QRect>>("areas");
    QTest::addColumn<QPoint>("saved");
    QTest::addColumn<QPoint>("placed");
    QTest::newRow("inside stays") << twoScreens << QPoint(392, 223) << QPoint(392, 223);
    QTest::newRow("touching the right and bottom edges stays")
        << twoScreens << QPoint(1920 - 323, 1050 - 360) << QPoint(1920 - 323, 1050 - 360);
    QTest::newRow("across both screens stays") << twoScreens << QPoint(1800, 400) << QPoint(1800, 400);
    QTest::newRow("far left") << twoScreens << QPoint(-5000, 223) << QPoint(0, 223);
    QTest::newRow("under the panel") << twoScreens << QPoint(100, 1000) << QPoint(100, 1050 - 360);
    QTest::newRow("above the right screen's panel") << twoScreens << QPoint(2500, 210) << QPoint(2500, 224);
    // The right area ends at 1920 + 1280 = 3200, so a window 323 wide can start at 2877 at most.
    QTest::newRow("partly beside the right screen goes onto it")
        << twoScreens << QPoint(3100, 500) << QPoint(3200 - 323, 500);
    QTest::newRow("below the left screen goes up") << twoScreens << QPoint(300, 1100) << QPoint(300, 1050 - 360);
    QTest::newRow("a monitor that is gone: the nearest screen")
        << twoScreens << QPoint(4000, 300) << QPoint(3200 - 323, 300);
    // The left area's top is nearer, 0 against 224, although x = 2000 lies over the right one.
    QTest::newRow("far above both: the nearest") << twoScreens << QPoint(2000, -3000) << QPoint(1920 - 323, 0);
    QTest::newRow("a screen smaller than the window: its top-left corner")
        << QList<QRect>{QRect(0, 0, 300, 200)} << QPoint(50, 50) << QPoint(0, 0);
    QTest::newRow("no screen at all") << QList<QRect>{} << QPoint(-5000, 5) << QPoint(-5000, 5);
}

void PlacementTest::placeOnScreen()
{
    QFETCH(QList<QRect>, areas);
    QFETCH(QPoint, saved);
    QFETCH(QPoint, placed);
    // The leading :: is needed: the bare name would find this class's own slot, which takes no
    // arguments.
    QCOMPARE(::placeOnScreen(QRect(saved, QSize(323, 360)), areas), placed);
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    PlacementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "placement_test.moc"
