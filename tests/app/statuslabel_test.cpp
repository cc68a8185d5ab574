/*
 * Checks how ElidedStatusText shortens a status message to a width in pixels. Each row gives a
 * text, a width and the start and end that must survive, and the test measures the result with the
 * same metrics it passed in, so the exact cut may differ between fonts.
 */
#include "application.h"
#include "statuslabel.h"

#include <QFontMetrics>
#include <QTest>

class StatusLabelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void elided_data();
    void elided();
};

void StatusLabelTest::elided_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("start");   // what the shown text begins with
    QTest::addColumn<QString>("end");     // and ends with
    const QString folders = QStringLiteral("/home/me/pictures/holidays/2025/summer/by the sea/raw");
    QTest::newRow("fits") << QStringLiteral("保存完了 /a/b.bmp") << 1000 << QStringLiteral("保存完了 /a/b.bmp")
                          << QStringLiteral("保存完了 /a/b.bmp");
    QTest::newRow("long folders: the file name stays whole")
        << QStringLiteral("読み込み完了 ") + folders + QStringLiteral("/photo 0042.bmp") << 300 << QStringLiteral("読み")
        << QStringLiteral("/photo 0042.bmp");
    // The name alone is wider than 200 pixels, so it has to be cut too; its last letter and
    // extension must remain.
    QTest::newRow("a name too long for the bar: elided in its middle")
        << QStringLiteral("保存完了 /p/") + QString(200, QLatin1Char('n')) + QStringLiteral(".bmp") << 200
        << QStringLiteral("保存") << QStringLiteral("n.bmp");
    QTest::newRow("no path") << QString(300, QLatin1Char('x')) + QStringLiteral("end") << 200 << QStringLiteral("xx")
                             << QStringLiteral("xend");
}

void StatusLabelTest::elided()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, start);
    QFETCH(QString, end);
    // The size is set in pixels because the widths in the rows are pixels.
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString shown = ElidedStatusText(text, metrics, width);
    QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
    QVERIFY2(shown.startsWith(start), qPrintable(shown));
    QVERIFY2(shown.endsWith(end), qPrintable(shown));
    // The ellipsis must be there exactly when the text was changed: a text that fits comes back as
    // it was, and a shortened one shows that it was cut.
    QCOMPARE(shown.contains(QChar(0x2026)), shown != text);
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    StatusLabelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "statuslabel_test.moc"
