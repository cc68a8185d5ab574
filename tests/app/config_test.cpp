/*
 * Checks where the settings file lies and how TConfig reads and saves it. SettingsPath and
 * IsInstalledFolder are tried on real folders, because the answer depends on what exists and what
 * can be written. TConfig works on a plain QWidget: building it moves the window to the stored
 * position, and save() writes the position the window has by then. The path tests change HOME and
 * XDG_CONFIG_HOME for the whole process and put them back through scope guards. main sets
 * Japanese, the language of the expected error texts.
 */
#include "application.h"
#include "config.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include "qtfiles.h"

class ConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsPathBesideTheProgram_data();
    void settingsPathBesideTheProgram();
    void settingsPathFallsBackToTheUserFolder();
    void settingsPathOfAnInstalledProgram_data();
    void settingsPathOfAnInstalledProgram();
    void readsValues_data();
    void readsValues();
    void writesInOrderAndKeepsTheRest();
    void refusedWriteThrowsWithThePath();
    void unreadableFileGivesTheDefaults_data();
    void unreadableFileGivesTheDefaults();

private:
    // Shared by the slots of this object, so what one test leaves is still there for the next. The
    // tests keep apart by using different names in it, and "missing" must not be created by any of
    // them.
    QTemporaryDir m_folder;
};

void ConfigTest::settingsPathBesideTheProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");
    QTest::newRow("no extension") << "tomarel" << "tomarel.ini";
    // The file name is put in lower case and its extension replaced: Tint.EXE gives tint.ini.
    QTest::newRow("extension replaced") << "Tint.EXE" << "tint.ini";
    QTest::newRow("last dot only") << "My.Tool.bin" << "my.tool.ini";
    // Lower case is for the file name alone; "bin" would be another folder on a file system that
    // tells case apart.
    QTest::newRow("folder keeps its case") << "Bin/Tomarel" << "Bin/tomarel.ini";
}

void ConfigTest::settingsPathBesideTheProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, settings);
    // The folder must exist and be writable, or SettingsPath would answer with the user's folder
    // instead.
    QDir(m_folder.path()).mkpath(QStringLiteral("Bin"));
    QCOMPARE(SettingsPath(m_folder.filePath(program)), m_folder.filePath(settings));
}

void ConfigTest::settingsPathFallsBackToTheUserFolder()
{
    // A folder that does not exist cannot be written, whoever runs the test.
    const QString program = m_folder.filePath(QStringLiteral("missing/usr/bin/Tomarel"));
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // A failing QCOMPARE returns from the function at once; the guard restores the variables on
    // that way out too.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", savedXdg);
        qputenv("HOME", savedHome);
    });

    qputenv("XDG_CONFIG_HOME", m_folder.filePath(QStringLiteral("xdg")).toUtf8());
    QCOMPARE(SettingsPath(program), m_folder.filePath(QStringLiteral("xdg/tomarel/tomarel.ini")));

    // Without XDG_CONFIG_HOME the folder is .config below HOME. The second call in the same
    // process must see the change, so the answer cannot be kept from the first.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", m_folder.filePath(QStringLiteral("home")).toUtf8());
    QCOMPARE(SettingsPath(program), m_folder.filePath(QStringLiteral("home/.config/tomarel/tomarel.ini")));

    if (::geteuid() == 0)
        QSKIP("running as root: every existing folder is writable, so the read-only case cannot be built");
    const QString readOnly = m_folder.filePath(QStringLiteral("ro"));
    QDir().mkpath(readOnly);
    spit(readOnly + QStringLiteral("/tomarel.ini"), "[Color]\n");
    // Read and execute without write: the file inside can still be found, but nothing can be
    // created or replaced beside it.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    // Write permission has to come back before m_folder is destroyed, or the file in this folder
    // could not be deleted.
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // A settings file already beside the program is used even where it cannot be replaced.
    QCOMPARE(SettingsPath(readOnly + QStringLiteral("/tomarel")), readOnly + QStringLiteral("/tomarel.ini"));
}

void ConfigTest::settingsPathOfAnInstalledProgram_data()
{
    // Folders below the test's own: "home" is HOME, reached also through the link "linked-home";
    // "prefix/bin" is the build's installation folder for programs.
    QTest::addColumn<QString>("folder");   // the program's folder; a leading "/" means the real root
    QTest::addColumn<bool>("installed");
    QTest::newRow("the build's bindir") << "prefix/bin" << true;
    QTest::newRow("~/.local/bin") << "home/.local/bin" << true;
    QTest::newRow("~/.local/bin through a linked home") << "linked-home/.local/bin" << true;
    QTest::newRow("under /usr") << "/usr/lib/tomarel-test" << true;
    QTest::newRow("/usr itself") << "/usr" << true;
    QTest::newRow("under /opt") << "/opt/tomarel/bin" << true;
    QTest::newRow("a build folder") << "build/release/src/app" << false;
    QTest::newRow("unpacked in the home folder") << "home/tomarel-2.2" << false;
    // Lies below the test's root, not the real /usr: a folder counts by its full path, not by a
    // part called "usr".
    QTest::newRow("a usr folder elsewhere") << "usr/bin" << false;
    // Begins with the characters "/usr" but is not below it, so the comparison must respect whole
    // path components; "prefix/bin2" asks the same of the bindir.
    QTest::newRow("/usr as a prefix of a name only") << "/usrlocal-tomarel-test" << false;
    QTest::newRow("beside the bindir") << "prefix/bin2" << false;
}

void ConfigTest::settingsPathOfAnInstalledProgram()
{
    QFETCH(QString, folder);
    QFETCH(bool, installed);
    // A new root for each row, because the end of the test writes a settings file that would
    // change the answer for a later row.
    QTemporaryDir root;
    const auto inRoot = [&](const QString& path) { return path.startsWith(QLatin1Char('/')) ? path : root.filePath(path); };
    QDir().mkpath(root.filePath(QStringLiteral("home/.local/bin")));
    QFile::link(root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("linked-home")));
    const QString programFolder = inRoot(folder);
    // Only folders below the root are created; the real system folders are named but left alone.
    if (!folder.startsWith(QLatin1Char('/')))
        QDir().mkpath(programFolder);
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", savedXdg);
        qputenv("HOME", savedHome);
    });
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("xdg")).toUtf8());
    // In the linked row HOME is spelled through the link as well, just as the program's folder is.
    qputenv("HOME", root.filePath(folder.startsWith(QStringLiteral("linked-home")) ? QStringLiteral("linked-home")
                                                                                    : QStringLiteral("home")).toUtf8());
    const QString bindir = root.filePath(QStringLiteral("prefix/bin"));
    // No such program is created: SettingsPath is given a path and needs only its folder to exist.
    const QString program = programFolder + QStringLiteral("/Tomarel");
    const QString beside = programFolder + QStringLiteral("/tomarel.ini");
    const QString user = root.filePath(QStringLiteral("xdg/tomarel/tomarel.ini"));

    QCOMPARE(IsInstalledFolder(programFolder, bindir), installed);
    if (folder.startsWith(QLatin1Char('/')) && !installed)
        return;   // a folder that does not exist cannot be written: the other rule, tested above
    // A settings file beside the program wins over the user's folder, so one already lying there
    // would upset the expectation below.
    if (QFileInfo::exists(beside))
        QSKIP("this machine has a settings file in that folder");
    // The rows below the root are writable folders, so for .local/bin and prefix/bin it is being
    // installed that sends the settings to the user's folder, not a failed write.
    QCOMPARE(SettingsPath(program, bindir), installed ? user : beside);
    // What follows writes a file beside the program, which must not happen in a real system
    // folder.
    if (folder.startsWith(QLatin1Char('/')))
        return;
    // A settings file that already stands beside the program wins: a portable setup.
    spit(beside, "[Color]\n");
    QCOMPARE(SettingsPath(program, bindir), beside);
}

void ConfigTest::readsValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::newRow("no file") << QByteArray() << QPoint(392, 223) << 117 << 137;
    // 0x20 is 32; "abc" is no number, so V keeps its default of 137 while U is still taken.
    QTest::newRow("hex, junk, too large")
        << QByteArray("[Color]\nU=0x20\nV=abc\n") << QPoint(392, 223) << 32 << 137;
    // 300 is 256 + 44, so 44 remains; -1 has its low eight bits set, which is 255.
    QTest::newRow("low 8 bits") << QByteArray("[color]\nu=300\nv=-1\n") << QPoint(392, 223) << 44 << 255;
    QTest::newRow("dollar and blanks") << QByteArray("[Color]\r\nU= $7f \r\nV=+5\r\n") << QPoint(392, 223) << 127 << 5;
    QTest::newRow("position") << QByteArray("[WINDOW]\nLEFT=-10\nTop=0x10\n") << QPoint(-10, 16) << 117 << 137;
    // "1e3" is rejected as a whole, not read as 1, and an empty value counts as no number; the
    // position stays.
    QTest::newRow("position junk") << QByteArray("[Window]\nLeft=\nTop=1e3\n") << QPoint(392, 223) << 117 << 137;
}

void ConfigTest::readsValues()
{
    QFETCH(QByteArray, content);
    QFETCH(QPoint, position);
    QFETCH(int, u);
    QFETCH(int, v);
    const QString path = m_folder.filePath(QStringLiteral("read.ini"));
    // The rows share this path, so the file of the row before has to go. Empty content then means
    // that there is no file, not an empty one.
    QFile::remove(path);
    if (!content.isEmpty())
        spit(path, content);
    QWidget window;
    window.move(392, 223);
    const TConfig config(window, path);
    QCOMPARE(window.pos(), position);
    QCOMPARE(int(config.U), u);
    QCOMPARE(int(config.V), v);
}

void ConfigTest::writesInOrderAndKeepsTheRest()
{
    const QString path = m_folder.filePath(QStringLiteral("keep.ini"));
    spit(path, "; settings\r\n[Color]\r\nV=1\r\nExtra=yes\r\n\r\n[Other]\r\nk=v\r\n");
    QWidget window;
    window.move(392, 223);
    // Reads V=1 from the file and, as there is no U, starts with the default for it.
    TConfig config(window, path);
    config.U = 10;
    window.move(-5, 7);
    config.save();
    // V is rewritten where it stood, U joins the end of its section before the blank line, and the
    // missing Window section goes to the end of the file. The added lines take the file's CRLF.
    // Left and Top are those of the move made after config was built.
    QCOMPARE(slurp(path), QByteArray("; settings\r\n[Color]\r\nV=1\r\nExtra=yes\r\nU=10\r\n\r\n[Other]\r\nk=v\r\n"
                                     "[Window]\r\nLeft=-5\r\nTop=7\r\n"));
}

void ConfigTest::refusedWriteThrowsWithThePath()
{
    // A plain file stands where the path needs a folder, which stops the write for root as well.
    spit(m_folder.filePath(QStringLiteral("file")), "x");
    const QString path = m_folder.filePath(QStringLiteral("file/tomarel.ini"));
    QWidget window;
    // Reading the same impossible path must not throw; only save() reports the failure.
    const TConfig config(window, path);
    try {
        config.save();
        QFAIL("the write was not refused");
    } catch (const IniWriteError& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), path + QStringLiteral(" に書き込めません: Not a directory"));
    }
}

void ConfigTest::unreadableFileGivesTheDefaults_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << false << QStringLiteral("Is a directory");
    QTest::newRow("a FIFO without a writer") << true << QStringLiteral("通常のファイルではありません");
}

void ConfigTest::unreadableFileGivesTheDefaults()
{
    QFETCH(bool, fifo);
    QFETCH(QString, reason);
    // Two names, because the FIFO and the folder lie in the same m_folder and the first row's
    // would block the second's.
    const QString path = m_folder.filePath(fifo ? QStringLiteral("fifo.ini") : QStringLiteral("folder.ini"));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(path));
    QWidget window;
    window.move(392, 223);
    const TConfig config(window, path);   // a FIFO must not make this wait for a writer
    // The constructor does not throw: the reason is kept for the caller to ask for, and the values
    // and the position are those of a missing file.
    QCOMPARE(config.ReadError(), QStringLiteral("ファイル ") + path + QStringLiteral(" は開けません: ") + reason);
    QCOMPARE(int(config.U), 117);
    QCOMPARE(int(config.V), 137);
    QCOMPARE(window.pos(), QPoint(392, 223));
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    // The expected texts are the program's own (Japanese) unless a case chooses a language itself.
    Application::useLanguage(Language::Japanese);
    ConfigTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "config_test.moc"
