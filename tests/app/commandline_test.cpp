/*
 * Checks the two readings of the program's arguments: EarlyCommandLineAction, which gets a plain
 * argv, and ParseCommandLine, which sorts a string list into files, refused arguments and an
 * unknown option. Each is driven by a data slot whose rows Qt Test feeds one at a time to the slot
 * of the same name without "_data". The results depend on the current folder, so files() makes a
 * temporary one current while a row runs. main creates the Application first and sets English,
 * because the refusal texts are compared word for word.
 */
#include "application.h"
#include "commandline.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "qtfiles.h"

class CommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void earlyAction_data();
    void earlyAction();
    void files_data();
    void files();
};

// QTest::addColumn and QFETCH carry the action in a QVariant, which needs the enum known as a
// metatype before the first column of that type is added.
Q_DECLARE_METATYPE(CommandLineAction)

void CommandLineTest::earlyAction_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<CommandLineAction>("action");
    QTest::newRow("nothing") << QList<QByteArray>{} << CommandLineAction::Run;
    QTest::newRow("--help") << QList<QByteArray>{"--help"} << CommandLineAction::Help;
    QTest::newRow("-h after a file") << QList<QByteArray>{"a.bmp", "-h"} << CommandLineAction::Help;
    QTest::newRow("--version") << QList<QByteArray>{"--version"} << CommandLineAction::Version;
    // The scan has to stop at "--": the same word that gives Help two rows up is only a file name
    // here.
    QTest::newRow("after --, a file") << QList<QByteArray>{"--", "--help"} << CommandLineAction::Run;
    QTest::newRow("Qt's options") << QList<QByteArray>{"-platform", "offscreen", "a.bmp"} << CommandLineAction::Run;
}

void CommandLineTest::earlyAction()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(CommandLineAction, action);
    // Holds bare pointers into the byte arrays of arguments, which outlive the call. No null
    // pointer ends the list, so only the count passed along bounds it.
    std::vector<const char*> argv{"tomarel"};
    for (const QByteArray& argument : arguments)
        argv.push_back(argument.constData());
    QCOMPARE(EarlyCommandLineAction(int(argv.size()), argv.data()), action);
}

void CommandLineTest::files_data()
{
    // "%cwd" stands for the current folder, a temporary one holding the file "notes:1.bmp".
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("unknown");
    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{} << QString();
    QTest::newRow("paths, absolute and relative")
        << QStringList{"/pics/a.BMP", "b.bmp", "sub/../c.bmp"}
        << QStringList{"/pics/a.BMP", "%cwd/b.bmp", "%cwd/c.bmp"} << QStringList{} << QString();
    QTest::newRow("file URI, percent-decoded") << QStringList{"file:///home/me/a%20b.bmp"}
                                               << QStringList{"/home/me/a b.bmp"} << QStringList{} << QString();
    // The escapes are bytes, not characters: E5 86 99 and E7 9C 9F are the UTF-8 forms of the two
    // characters expected.
    QTest::newRow("UTF-8 escapes") << QStringList{"file:///pics/%E5%86%99%E7%9C%9F.bmp"}
                                   << QStringList{"/pics/写真.bmp"} << QStringList{} << QString();
    QTest::newRow("localhost, scheme in capitals, one slash")
        << QStringList{"file://localhost/tmp/x.bmp", "FILE:///y.bmp", "file:/z.bmp"}
        << QStringList{"/tmp/x.bmp", "/y.bmp", "/z.bmp"} << QStringList{} << QString();
    QTest::newRow("an escaped # is a name, a bare one a fragment")
        << QStringList{"file:///a%23b.bmp", "file:///c.bmp#page"} << QStringList{"/a#b.bmp", "/c.bmp"} << QStringList{}
        << QString();
    // One refusal does not end the run: ok.bmp, between refused arguments, is still taken. The
    // last one has the right scheme but names another host.
    QTest::newRow("other schemes and hosts are refused")
        << QStringList{"https://example.org/a.bmp", "file:///ok.bmp", "sftp://host/b.bmp", "file://server/share/c.bmp"}
        << QStringList{"/ok.bmp"}
        << QStringList{"https://example.org/a.bmp: only local files can be opened",
                       "sftp://host/b.bmp: only local files can be opened",
                       "file://server/share/c.bmp: only local files can be opened"}
        << QString();
    // Read as a URI this would have the scheme "notes" and be refused; files() creates the file,
    // so the existing name has to win.
    QTest::newRow("a file whose name looks like a URI") << QStringList{"notes:1.bmp"} << QStringList{"%cwd/notes:1.bmp"}
                                                        << QStringList{} << QString();
    QTest::newRow("-- ends the options") << QStringList{"--", "-odd.bmp", "--help"}
                                         << QStringList{"%cwd/-odd.bmp", "%cwd/--help"} << QStringList{} << QString();
    // Only the first unknown option is reported, "--bogus" and not "-x", and the file before it
    // stays in the list.
    QTest::newRow("unknown option") << QStringList{"a.bmp", "--bogus", "-x"} << QStringList{"%cwd/a.bmp"}
                                    << QStringList{} << QStringLiteral("--bogus");
}

void CommandLineTest::files()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QFETCH(QStringList, refused);
    QFETCH(QString, unknown);
    QTemporaryDir folder;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    // Declared after folder, so it runs before folder is destroyed: the process has left the
    // temporary folder by the time that is removed.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(saved); });
    spit(folder.filePath(QStringLiteral("notes:1.bmp")), "BM");
    // Asked back from the system instead of using folder.path(): the two spellings differ when the
    // temporary folder is reached through a symbolic link.
    const QString cwd = QDir::currentPath();
    for (QString& file : files)
        file.replace(QStringLiteral("%cwd"), cwd);

    // The list begins with the program's name, as argv does; ParseCommandLine must not count it as
    // a file.
    arguments.prepend(QStringLiteral("tomarel"));
    const CommandLineFiles line = ParseCommandLine(arguments);
    QCOMPARE(line.files, files);
    QCOMPARE(line.refused, refused);
    QCOMPARE(line.unknownOption, unknown);
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    Application::useLanguage(Language::English);
    CommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "commandline_test.moc"
