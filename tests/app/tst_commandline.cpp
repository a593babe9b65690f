/*
 * Checks how the program's arguments become a decision: run, print help or the version, or refuse.
 * readCommandLine() returns action, file and text as a value, so each row can be compared without
 * starting the program or capturing output. setupFileName() is tested apart, on a raw argv,
 * because it has to keep the bytes of a file name.
 */
#include "app/commandline.h"

#include <QCoreApplication>
#include <QTest>

using app::CommandLine;
using Action = CommandLine::Action;

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void read_data();
    void read();
    void fileNameInBytes();
};

// Runs once before the other tests. The help and version rows expect this name and number in the
// text.
void tst_CommandLine::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0"));
}

// The last column is only searched for in the result, and an empty text is found in any string, so
// the Run rows check just the action and the file. A refused line must leave the file name empty,
// even when files were given.
void tst_CommandLine::read_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("setupFile");
    QTest::addColumn<QString>("text"); // contained in what is printed

    QTest::newRow("nothing: start as designed")
        << QStringList {} << Action::Run << QString() << QString();
    QTest::newRow("a setup file") << QStringList { "/home/op/unit 7.eep" } << Action::Run
                                  << "/home/op/unit 7.eep" << QString();
    QTest::newRow("a file that looks like an option")
        << QStringList { "--", "-odd.eep" } << Action::Run << "-odd.eep" << QString();
    QTest::newRow("help") << QStringList { "--help" } << Action::ShowHelp << QString()
                          << "[options] [file]";
    // Not the path it was started by, which under Windows is long enough to break the line.
    QTest::newRow("help names the program")
        << QStringList { "--help" } << Action::ShowHelp << QString()
        << "Usage: kestrova-setup [options] [file]\n";
    QTest::newRow("short help") << QStringList { "-h" } << Action::ShowHelp << QString()
                                << "A setup file (*.eep)";
    QTest::newRow("help names the window's keys")
        << QStringList { "--help" } << Action::ShowHelp << QString()
        << "Ctrl+R Read unit, Ctrl+P Prog. unit, Ctrl+O Read from file,\nCtrl+S Write to file";
    QTest::newRow("full help") << QStringList { "--help-all" } << Action::ShowHelpAll << QString()
                               << "[options] [file]";
    QTest::newRow("version") << QStringList { "--version" } << Action::ShowVersion << QString()
                             << "kestrova-setup 2.0\n";
    QTest::newRow("two files") << QStringList { "a.eep", "b.eep" } << Action::Refuse << QString()
                               << "at most one setup file";
    QTest::newRow("unknown option")
        << QStringList { "--port=COM2" } << Action::Refuse << QString() << "Unknown option 'port'";
}

void tst_CommandLine::read()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, setupFile);
    QFETCH(QString, text);
    // The program's name goes first, as argv has it; the rows leave it out.
    const CommandLine result
        = app::readCommandLine(QStringList { QStringLiteral("kestrova-setup") } + arguments);
    QCOMPARE(result.action, action);
    QCOMPARE(result.setupFile, setupFile);
    QVERIFY2(result.text.contains(text), qPrintable(result.text));
    // The program's own help fits a terminal of 80 columns; Qt's options are Qt's.
    if (action == Action::ShowHelp) {
        // Lines of exactly 80 characters still pass.
        for (const QString &line : result.text.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 80, qPrintable(line));
    }
}

// A file name that is not UTF-8 comes back as the bytes the system gave.
void tst_CommandLine::fileNameInBytes()
{
#ifdef Q_OS_WIN
    QSKIP("Windows hands the program UTF-16");
#else
    // argv takes pointers to writable characters, so the strings live in arrays that outlast the
    // call. The byte E9 before an ASCII letter is not valid UTF-8, and decoding it to a QString
    // that way would lose it.
    QByteArray program("kestrova-setup");
    QByteArray separator("--");
    QByteArray file("/home/op/r\xe9glage.eep");
    // The count passed below is 3, without the closing null. The separator itself must not be
    // taken for the file.
    char *argv[] = { program.data(), separator.data(), file.data(), nullptr };
    QCOMPARE(app::setupFileName(3, argv), file);
    char *none[] = { program.data(), nullptr };
    QCOMPARE(app::setupFileName(1, none), QByteArray());
#endif
}

// Creates a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
