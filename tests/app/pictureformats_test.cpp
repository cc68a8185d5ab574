// The window with pictures of other formats: open, preview the right way up, save in the source's
// format with what it carries, and say what is wrong with a file it cannot read.
#include "application.h"
#include "imageio.h"
#include "imageview.h"
#include "mainform.h"
#include "testpictures.h"
#include "workflow.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>

#include "qtfiles.h"

namespace {

using namespace testpictures;

// The real window with two changes: the source bitmap is open to the tests, and the question
// before saving is answered without a dialog.
class TestForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    using TMainForm::FSourceBitmap;
    TBitmap previewBitmap;

protected:
    // Keeps the preview as it stands at the moment of saving, for the comparison with the one the
    // test computes; true lets the save go on.
    bool askSave() override
    {
        previewBitmap = uvImage()->Bitmap();
        return true;
    }
};

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }


// This QByteArray constructor copies the data, so the result may outlive the buffer it was made
// from, as it must for the temporaries in the data tables.
QByteArray bytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())); }

} // namespace

class PictureFormatsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void openPreviewAndSave_data();
    void openPreviewAndSave();
    void unreadablePicturesSayWhy_data();
    void unreadablePicturesSayWhy();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestForm> m_form;
    QStringList m_errors;
};

void PictureFormatsTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_errors.clear();
    // The sink holds this object's pointer and collects messages in m_errors; cleanup() puts an
    // empty one back.
    Application::setErrorSink([this](const QString& message) { m_errors.append(message); });
}

// QTest runs this after failed cases too, so the form may not exist yet. The form goes before the
// folder because its settings file and pictures lie there.
void PictureFormatsTest::cleanup()
{
    if (m_form)
        m_form->close();
    m_form.reset();
    Application::setErrorSink({});
    m_folder.reset();
}

void PictureFormatsTest::openPreviewAndSave_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("lossy");
    const Bytes rgb = photo(64, 48, 3);
    JpegRecipe jpeg{.width = 64, .height = 48, .pixels = rgb, .quality = 90};
    jpeg.exif = exifWithOrientation(6); // shown turned a quarter clockwise
    // The info names the stored size, 64×48, although the quarter turn makes the picture 48×64 on
    // screen.
    QTest::newRow("JPEG turned by EXIF") << "photo.jpg" << bytes(makeJpeg(jpeg)) << "JPEG 64×48" << true;
    QTest::newRow("PNG with alpha") << "logo.PNG"
                                    << bytes(makePng({.width = 64, .height = 48, .colorType = 6, .bitDepth = 8, .rows = photo(64, 48, 4)}))
                                    << "PNG 64×48" << false;
    QTest::newRow("TIFF") << "scan.tiff"
                          << bytes(makeTiff({.pages = {{.width = 64, .height = 48, .compression = 5, .rows = rgb}}}))
                          << "TIFF 64×48" << false;
}

void PictureFormatsTest::openPreviewAndSave()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, info);
    QFETCH(bool, lossy);
    const QString source = m_folder->filePath(name);
    spit(source, content);
    // The settings file lies in the case's new folder, so no case sees settings left by another.
    m_form = std::make_unique<TestForm>(m_folder->filePath(QStringLiteral("tomarel.ini")));
    TestForm& form = *m_form;
    form.show();
    form.OpenImage(source);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(form.FSourceBitmap.Width(), 64);
    QCOMPARE(form.pictureInfo()->text(), info);

    form.executeButton()->click();
    // The saved file sits beside the source with "$" in front: photo.jpg becomes $photo.jpg.
    const QString saved = m_folder->filePath(QStringLiteral("$") + name);
    QVERIFY2(QFile::exists(saved), qPrintable(form.statusText()));
    QCOMPARE(form.statusText(), QStringLiteral("保存完了 ") + saved);

    // The expected result is computed from the source file through the workflow functions, apart
    // from the window's own bitmaps.
    Picture expected = workflow::loadPicture(native(source));
    // Changes expected.bitmap in place with the U and V the form holds, so both the preview and
    // the saved pixels below are compared with the toned picture.
    workflow::tone(expected.bitmap, workflow::Toning{true, {form.config().U, form.config().V}});
    // The preview is upright, the saved pixels are as stored.
    const TBitmap preview = workflow::upright(workflow::preview(expected.bitmap), expected.metadata.orientation);
    QVERIFY(bgrOf(form.previewBitmap) == bgrOf(preview));
    const Picture result = readPicture(native(saved));
    QCOMPARE(int(result.format), int(expected.format));
    // Still 64 for the turned JPEG: the turn stays in the EXIF data and is not applied to the
    // pixels.
    QCOMPARE(result.bitmap.Width(), 64);
    // JPEG coding changes pixels slightly, so a PSNR of 38 dB or more is enough there; PNG and
    // TIFF must match exactly.
    if (lossy)
        QVERIFY(psnr(bgrOf(result.bitmap), bgrOf(expected.bitmap)) >= 38.0);
    else
        QVERIFY(bgrOf(result.bitmap) == bgrOf(expected.bitmap));
    QVERIFY(result.alpha == expected.alpha);
    QVERIFY(result.metadata.exif == expected.metadata.exif);
}

void PictureFormatsTest::unreadablePicturesSayWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    Bytes jpeg = makeJpeg({.width = 64, .height = 48, .pixels = photo(64, 48, 3)});
    // Keeps the front half, so the file still begins as a JPEG but its picture data stops early.
    jpeg.resize(jpeg.size() / 2);
    QTest::newRow("text named .png") << "notes.png" << QByteArray("just some words") << "Tomarel が読める画像ではありません";
    QTest::newRow("JPEG cut short") << "cut.jpg" << bytes(jpeg) << "JPEG のデータが壊れています: Premature end of JPEG file";
}

void PictureFormatsTest::unreadablePicturesSayWhy()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = m_folder->filePath(name);
    spit(path, content);
    m_form = std::make_unique<TestForm>(m_folder->filePath(QStringLiteral("tomarel.ini")));
    m_form->show();
    // The window's own event path, as a drop or the open dialog would take it.
    QMetaObject::invokeMethod(m_form.get(), [&] { m_form->OpenImage(path); }, Qt::QueuedConnection);
    // Waits until exactly one message has arrived, which also makes constFirst() valid on the next
    // line.
    QTRY_COMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.constFirst().startsWith(message), qPrintable(m_errors.constFirst()));
    // A failed open must leave no picture behind in the form.
    QVERIFY(m_form->FSourceBitmap.Empty());
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    // The expected texts are the program's own (Japanese).
    Application::useLanguage(Language::Japanese);
    PictureFormatsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "pictureformats_test.moc"
