// Runs at the scale the environment sets (QT_SCALE_FACTOR=2 in one of its runs): every pixel of a
// bitmap must be a whole block of device pixels, and the cross-hair must stand on the chosen pixel.
#include "application.h"
#include "color.h"
#include "imageview.h"
#include "mainform.h"

#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

QColor colourOf(const TBGR& pixel) { return QColor(pixel.R, pixel.G, pixel.B); }

TBGR pixelOf(const TBitmap& bitmap, int x, int y)
{
    TBGR pixel;
    std::memcpy(&pixel, bitmap.ScanLine(y) + 3 * x, sizeof pixel);
    return pixel;
}

// The device pixels of one bitmap pixel; a ratio of 2 makes a 2 x 2 block.
QRect blockOf(int x, int y, qreal ratio)
{
    const int left = int(std::lround(x * ratio));
    const int top = int(std::lround(y * ratio));
    return QRect(QPoint(left, top), QPoint(int(std::lround((x + 1) * ratio)) - 1, int(std::lround((y + 1) * ratio)) - 1));
}

// Whether every device pixel of the block has the colour.
bool blockIs(const QImage& shot, int x, int y, const QColor& colour)
{
    const QRect block = blockOf(x, y, shot.devicePixelRatio());
    for (int dy = block.top(); dy <= block.bottom(); ++dy)
        for (int dx = block.left(); dx <= block.right(); ++dx)
            if (shot.pixelColor(dx, dy) != colour)
                return false;
    return true;
}

} // namespace

class ImageViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pixelsAreWholeBlocks();
    void crossHairStandsOnTheTint();
};

void ImageViewTest::pixelsAreWholeBlocks()
{
    // Neighbours as different as possible, so that any blending between them shows.
    TBitmap bitmap;
    bitmap.SetSize(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool odd = (x + y) % 2 == 1;
            const TBGR pixel{static_cast<std::uint8_t>(odd ? 255 : 0), static_cast<std::uint8_t>(40 * x),
                             static_cast<std::uint8_t>(odd ? 0 : 255)};
            std::memcpy(bitmap.ScanLine(y) + 3 * x, &pixel, sizeof pixel);
        }
    ImageView view;
    view.Bitmap() = bitmap;
    view.resize(5, 3);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = qgetenv("QT_SCALE_FACTOR").isEmpty() ? 1.0 : qgetenv("QT_SCALE_FACTOR").toDouble();
    QCOMPARE(shot.devicePixelRatio(), ratio);
    QCOMPARE(shot.size(), QSize(int(5 * ratio), int(3 * ratio)));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            QVERIFY2(blockIs(shot, x, y, colourOf(pixelOf(bitmap, x, y))), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

void ImageViewTest::crossHairStandsOnTheTint()
{
    QTemporaryDir folder;
    TMainForm form(folder.filePath(QStringLiteral("tomarel.ini")));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ImageView* plane = form.uvImage();
    const auto check = [&](int U, int V) {
        QCOMPARE(plane->Marker(), std::optional<QPoint>(QPoint(U, V)));
        const QImage shot = plane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto planeColour = [](int x, int y) {
            return colourOf(YUVToRGB({127, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)}));
        };
        // The chosen pixel and the gap around it show the plane; the arms are black, their rims white.
        QVERIFY(blockIs(shot, U, V, planeColour(U, V)));
        QVERIFY(blockIs(shot, U + 1, V, planeColour(U + 1, V)));
        QVERIFY(blockIs(shot, U, V - 1, planeColour(U, V - 1)));
        QVERIFY(blockIs(shot, U + 1, V + 1, planeColour(U + 1, V + 1)));
        for (const QPoint arm : {QPoint(U - 3, V), QPoint(U - 7, V), QPoint(U + 3, V), QPoint(U + 7, V),
                                 QPoint(U, V - 3), QPoint(U, V - 7), QPoint(U, V + 3), QPoint(U, V + 7)})
            QVERIFY2(blockIs(shot, arm.x(), arm.y(), Qt::black), qPrintable(QStringLiteral("%1,%2").arg(arm.x()).arg(arm.y())));
        QVERIFY(blockIs(shot, U + 8, V, Qt::white));
        QVERIFY(blockIs(shot, U + 2, V, Qt::white));
        QVERIFY(blockIs(shot, U + 5, V + 1, Qt::white));
        QVERIFY(blockIs(shot, U + 9, V, planeColour(U + 9, V)));
    };
    check(117, 137);
    form.uEdit()->setText(QStringLiteral("$40"));
    form.vEdit()->setText(QStringLiteral("200"));
    check(64, 200);
    // The plane's bitmap itself carries no marker.
    QCOMPARE(pixelOf(plane->Bitmap(), 64 + 5, 200), YUVToRGB({127, 64 + 5, 200}));
    form.close();
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    Application::useLanguage(Language::Japanese);
    ImageViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "imageview_test.moc"
