#include "application.h"
#include "config.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include "qtfiles.h"

class ConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsPathBesideTheProgram_data();
    void settingsPathBesideTheProgram();
    void settingsPathFallsBackToTheUserFolder();
    void readsValues_data();
    void readsValues();
    void writesInOrderAndKeepsTheRest();
    void refusedWriteThrowsWithThePath();

private:
    QTemporaryDir m_folder;
};

void ConfigTest::settingsPathBesideTheProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");
    QTest::newRow("no extension") << "tomarel" << "tomarel.ini";
    QTest::newRow("extension replaced") << "Tint.EXE" << "tint.ini";
    QTest::newRow("last dot only") << "My.Tool.bin" << "my.tool.ini";
    QTest::newRow("folder keeps its case") << "Bin/Tomarel" << "Bin/tomarel.ini";
}

void ConfigTest::settingsPathBesideTheProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QDir(m_folder.path()).mkpath(QStringLiteral("Bin"));
    QCOMPARE(SettingsPath(m_folder.filePath(program)), m_folder.filePath(settings));
}

void ConfigTest::settingsPathFallsBackToTheUserFolder()
{
    // A folder that does not exist cannot be written, whoever runs the test.
    const QString program = m_folder.filePath(QStringLiteral("missing/usr/bin/Tomarel"));
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", savedXdg);
        qputenv("HOME", savedHome);
    });

    qputenv("XDG_CONFIG_HOME", m_folder.filePath(QStringLiteral("xdg")).toUtf8());
    QCOMPARE(SettingsPath(program), m_folder.filePath(QStringLiteral("xdg/tomarel/tomarel.ini")));

    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", m_folder.filePath(QStringLiteral("home")).toUtf8());
    QCOMPARE(SettingsPath(program), m_folder.filePath(QStringLiteral("home/.config/tomarel/tomarel.ini")));

    if (::geteuid() == 0)
        QSKIP("running as root: every existing folder is writable, so the read-only case cannot be built");
    const QString readOnly = m_folder.filePath(QStringLiteral("ro"));
    QDir().mkpath(readOnly);
    spit(readOnly + QStringLiteral("/tomarel.ini"), "[Color]\n");
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // A settings file already beside the program is used even where it cannot be replaced.
    QCOMPARE(SettingsPath(readOnly + QStringLiteral("/tomarel")), readOnly + QStringLiteral("/tomarel.ini"));
}

void ConfigTest::readsValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::newRow("no file") << QByteArray() << QPoint(392, 223) << 117 << 137;
    QTest::newRow("hex, junk, too large")
        << QByteArray("[Color]\nU=0x20\nV=abc\n") << QPoint(392, 223) << 32 << 137;
    QTest::newRow("low 8 bits") << QByteArray("[color]\nu=300\nv=-1\n") << QPoint(392, 223) << 44 << 255;
    QTest::newRow("dollar and blanks") << QByteArray("[Color]\r\nU= $7f \r\nV=+5\r\n") << QPoint(392, 223) << 127 << 5;
    QTest::newRow("position") << QByteArray("[WINDOW]\nLEFT=-10\nTop=0x10\n") << QPoint(-10, 16) << 117 << 137;
    QTest::newRow("position junk") << QByteArray("[Window]\nLeft=\nTop=1e3\n") << QPoint(392, 223) << 117 << 137;
}

void ConfigTest::readsValues()
{
    QFETCH(QByteArray, content);
    QFETCH(QPoint, position);
    QFETCH(int, u);
    QFETCH(int, v);
    const QString path = m_folder.filePath(QStringLiteral("read.ini"));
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
    TConfig config(window, path);
    config.U = 10;
    window.move(-5, 7);
    config.save();
    QCOMPARE(slurp(path), QByteArray("; settings\r\n[Color]\r\nV=1\r\nExtra=yes\r\nU=10\r\n\r\n[Other]\r\nk=v\r\n"
                                     "[Window]\r\nLeft=-5\r\nTop=7\r\n"));
}

void ConfigTest::refusedWriteThrowsWithThePath()
{
    spit(m_folder.filePath(QStringLiteral("file")), "x");
    const QString path = m_folder.filePath(QStringLiteral("file/tomarel.ini"));
    QWidget window;
    const TConfig config(window, path);
    try {
        config.save();
        QFAIL("the write was not refused");
    } catch (const IniWriteError& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), path + QStringLiteral(" に書き込めません: Not a directory"));
    }
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    ConfigTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "config_test.moc"
