// What zev720ctl takes from outside and writes back: venue files from spreadsheets,
// "ZEV720.ports", the JSON that people edit, and the files it writes. Everything careless or
// hostile is refused with its line and leaves nothing changed.
#include "files/ParameterFile.h"
#include "support/Sim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace zev;
using testing::readFile;
using testing::Sim;
using testing::writeFile;

namespace {
struct Run {
    int code = -1;
    QString out, err;
    qint64 ms = 0;
};

Run ctl(const QStringList &arguments, int ms = 20000)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(testing::buildDir() + "/zev720ctl", arguments);
    if (!process.waitForFinished(ms)) process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()), clock.elapsed()};
}

void factoryFile(const QString &name)
{
    ParameterModel model;
    model.loadFactoryValues();
    std::string error;
    if (!writeParameterFile(name.toStdString(), model, error)) qFatal("%s", error.c_str());
}
} // namespace

class TestCtlInput : public QObject {
    Q_OBJECT
private slots:
    void init() { m_folder = std::make_unique<testing::WorkingFolder>(); }
    void cleanup() { m_folder.reset(); }
    void venueFilesThatAreRefused_data();
    void venueFilesThatAreRefused();
    void venueFilesFromSpreadsheets();
    void outputsThatWouldReplaceAnInput();
    void venuesThatWouldHurtThemselves();
    void filesThatAreNoFiles();
    void portsFileProblems();
    void interruptedPullIsAllOrNothing();

private:
    std::unique_ptr<testing::WorkingFolder> m_folder;
};

void TestCtlInput::venueFilesThatAreRefused_data()
{
    QTest::addColumn<QByteArray>("row"); ///< the venue's second room
    QTest::addColumn<QString>("message");
    QTest::newRow("a room that climbs out")
        << QByteArray("../victim/escaped, LINE") << "venue.csv:2: room name '../victim/escaped'";
    QTest::newRow("an absolute room") << QByteArray("/tmp/x/absolute, LINE")
                                      << "venue.csv:2: room name '/tmp/x/absolute': has a '/'";
    QTest::newRow("a backslash") << QByteArray("a\\b, LINE") << "venue.csv:2: room name 'a\\b'";
    QTest::newRow("a hidden room")
        << QByteArray(".profile, LINE") << "venue.csv:2: room name '.profile': starts with '.'";
    QTest::newRow("the default file's name") << QByteArray("ZEV720Default, LINE") << "";
    QTest::newRow("an escape sequence")
        << QByteArray("\x1b[2J, LINE") << "venue.csv:2: room name '\\x1b[2J': has a control";
    QTest::newRow("a NUL") << QByteArray("a\0b, LINE", 9) << "venue.csv:2: has a NUL byte";
    QTest::newRow("a room twice, in another case")
        << QByteArray("a01, LINE") << "venue.csv:2: room a01 is named on line 1";
    QTest::newRow("a name that is not UTF-8")
        << QByteArray("R\xff, LINE") << "venue.csv:2: room name 'R\\xff': is not UTF-8 text";
    QTest::newRow("one line for two rooms")
        << QByteArray("B02, FIRST") << "venue.csv:2: line FIRST is used by A01 and B02";
}

// Refused before anything runs: no room's processor hears a frame, nothing is written.
void TestCtlInput::venueFilesThatAreRefused()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, message);
    Sim sim({"--listen", "127.0.0.1:0"}), other({"--listen", "127.0.0.1:0"});
    const QByteArray line = sim.path().toUtf8(), second = other.path().toUtf8();
    QVERIFY(writeFile("venue.csv", "A01, " + line + "\n" +
                                       row.replace("LINE", second).replace("FIRST", line) + "\n"));
    QVERIFY(QDir().mkpath("victim"));
    const Run run = ctl({"venue", "venue.csv", "pull", "out/"});
    if (message.isEmpty()) { // a name like any other: it stays inside out/
        QCOMPARE(run.code, 0);
        QVERIFY(QFile::exists("out/ZEV720Default.dat"));
        QVERIFY(!QFile::exists("ZEV720Default.dat"));
        return;
    }
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.contains(QString(message).replace("FIRST", line)), qPrintable(run.err));
    QVERIFY(!run.err.contains('\x1b'));
    QVERIFY(sim.frames().isEmpty());
    QVERIFY(QDir("out").entryList(QDir::Files).isEmpty());
    QVERIFY(QDir("victim").entryList(QDir::Files).isEmpty());
}

// As spreadsheets export them: quoted fields, a header in the first row only, a BOM; what
// comes from the file reaches the terminal with its control characters shown, not obeyed.
void TestCtlInput::venueFilesFromSpreadsheets()
{
    Sim a({"--listen", "127.0.0.1:0"}), b({"--listen", "127.0.0.1:0"});
    QVERIFY(writeFile("venue.csv", "\xEF\xBB\xBF\"Room\",\"Line\"\r\n\"A 01\",\"" +
                                       a.path().toUtf8() + "\"\r\n\"B\"\"02\";" +
                                       b.path().toUtf8() + "\r\n"));
    Run run = ctl({"venue", "venue.csv", "probe"});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("A 01  " + a.path() + "  ok"), qPrintable(run.out));
    QVERIFY2(run.out.contains("B\"02  " + b.path() + "  ok"), qPrintable(run.out));
    QVERIFY(run.out.endsWith("2 rooms: 2 ok, 0 differ, 0 failed\n"));

    // "line" as a line is a header only in the first row; elsewhere it is a room's bad line.
    QVERIFY(writeFile("venue.csv",
                      "A01, " + a.path().toUtf8() + "\nB02, line\nC03, \x1b[31mred\x07\n"));
    run = ctl({"venue", "venue.csv", "probe"});
    QCOMPARE(run.code, 3);
    QVERIFY2(run.out.contains("B02  line  not a line"), qPrintable(run.out));
    QVERIFY2(run.out.contains("C03  \\x1b[31mred\\x07  not a line"), qPrintable(run.out));
    QVERIFY(!run.out.contains('\x1b') && !run.out.contains('\x07'));
}

// A venue that would hurt itself is refused before a frame goes out: two names people cannot
// tell apart (one backup file on many disks), a pull whose backup would land on the venue
// file or the panel's default file; a venue file from standard input is refused in English;
// a name with a mark that turns text around is printed escaped.
void TestCtlInput::venuesThatWouldHurtThemselves()
{
    Sim a({"--listen", "127.0.0.1:0"}), b({"--listen", "127.0.0.1:0"});
    const QByteArray lineA = a.path().toUtf8(), lineB = b.path().toUtf8();
    QVERIFY(writeFile("venue.csv", "Caf\xC3\xA9, " + lineA + "\nCAFE\xCC\x81, " + lineB + "\n"));
    Run run = ctl({"venue", "venue.csv", "probe"});
    QVERIFY2(run.code == 4 && run.err.contains("venue.csv:2: room 'CAFE\xCC\x81' is room 'Caf\xC3\xA9' of line 1 to the eye"),
             qPrintable(run.err));

    QVERIFY(writeFile("rooms.dat", "rooms, " + lineA + "\n"));
    const QByteArray before = readFile("rooms.dat");
    run = ctl({"venue", "rooms.dat", "pull", "."});
    QVERIFY2(run.code == 2 && run.err.contains("would be written over rooms.dat"), qPrintable(run.err));
    QCOMPARE(readFile("rooms.dat"), before);
    factoryFile("ZEV720Default.dat");
    const QByteArray panels = readFile("ZEV720Default.dat");
    QVERIFY(writeFile("venue.csv", "ZEV720Default, " + lineA + "\n"));
    run = ctl({"venue", "venue.csv", "pull", "."});
    QVERIFY2(run.code == 2 && run.err.contains("would be written over ZEV720Default.dat"), qPrintable(run.err));
    QCOMPARE(readFile("ZEV720Default.dat"), panels);
    QVERIFY(a.frames().isEmpty() && b.frames().isEmpty());

    QProcess piped;
    piped.start(testing::buildDir() + "/zev720ctl", {"venue", "/dev/stdin", "probe"});
    piped.write("A01, " + lineA + "\n");
    piped.closeWriteChannel();
    QVERIFY(piped.waitForFinished(10000));
    QCOMPARE(piped.exitCode(), 4);
    QVERIFY(piped.readAllStandardError().contains("/dev/stdin: not a regular file (give a file, not standard input"));

    QVERIFY(writeFile("venue.csv", "A\xE2\x80\xAE" "01, " + lineA + "\n"));
    run = ctl({"venue", "venue.csv", "probe"});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("A\\u202e01") && !run.out.contains("\u202e"), qPrintable(run.out));
}

// An output that is an input, or the JSON text, is refused; the input is left as it was.
void TestCtlInput::outputsThatWouldReplaceAnInput()
{
    factoryFile("room.dat");
    const QByteArray json = ctl({"show", "room.dat", "--json"}).out.toUtf8();
    QVERIFY(writeFile("room.json", json));
    QVERIFY(QFile::link("room.json", "link.dat"));
    Sim sim;
    for (const QStringList &command :
         {QStringList{"build", "room.json", "room.json"},
          QStringList{"build", "room.json", "link.dat"},
          QStringList{"pull", sim.path(), "room.json"},
          QStringList{"pull", sim.path(), "room.dat", "--slots", "room.dat"}}) {
        const Run run = ctl(command);
        QVERIFY2(run.code == 2, qPrintable(command.join(' ') + ": " + run.err));
        QVERIFY(readFile("room.json") == json);
    }
    QVERIFY(sim.frames().isEmpty()); // refused before the processor was asked
    factoryFile(kDefaultParameterFile);
    const Run run = ctl({"pull", sim.path(), kDefaultParameterFile});
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains("which this command reads"), qPrintable(run.err));
}

// Names that stand for no regular file, or for one no real file is like: refused at once,
// without waiting on a pipe or reading without end.
void TestCtlInput::filesThatAreNoFiles()
{
    QVERIFY(::mkfifo("pipe.json", 0600) == 0);
    QVERIFY(::mkfifo("venue.csv", 0600) == 0);
    QFile sparse("huge.json");
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
    sparse.close();
    QVERIFY(QFile::link("/dev/zero", "zero.json"));
    for (const QStringList &command : {QStringList{"build", "pipe.json", "out.dat"},
                                       QStringList{"build", "huge.json", "out.dat"},
                                       QStringList{"build", "zero.json", "out.dat"},
                                       QStringList{"venue", "venue.csv", "probe"}}) {
        const Run run = ctl(command);
        QVERIFY2(run.code == 4, qPrintable(command.join(' ') + ": " + run.err));
        QVERIFY2(run.err.contains("not a regular file") || run.err.contains("larger than"),
                 qPrintable(run.err));
        QVERIFY2(run.ms < 5000, qPrintable(command.join(' ')));
    }
    QVERIFY(!QFile::exists("out.dat"));

    // A ports file that is a pipe or the endless /dev/zero: said once, and the rest goes on.
    for (bool pipe : {true, false}) {
        QFile::remove("ZEV720.ports");
        QVERIFY(pipe ? ::mkfifo("ZEV720.ports", 0600) == 0
                     : QFile::link("/dev/zero", "ZEV720.ports"));
        const Run run = ctl({"ports"});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err.count("ZEV720.ports: not a regular file"), 1);
        QVERIFY(run.ms < 5000);
    }
}

// Every malformed line of ZEV720.ports is told once a command with its number, and counts
// for nothing; a flood of them is told in a few lines.
void TestCtlInput::portsFileProblems()
{
    Sim sim({"--listen", "127.0.0.1:0"}), other({"--listen", "127.0.0.1:0"});
    const QByteArray good = sim.path().toUtf8();
    QVERIFY(writeFile("ZEV720.ports", "1 = tcp://127.0.0.1:0\n"
                                      "2 = tcp://:80\n"
                                      "3 = tcp://rack:4001/port1\n"
                                      "4 = tcp://rack:99999\n"
                                      "5 = tcp://admin:secret@rack:4001\n"
                                      "6 = " +
                                          other.path().toUtf8().toUpper() +
                                          "\n"
                                          "7 = " +
                                          good + "\n"));
    for (const QStringList &command : {QStringList{"ports"}, QStringList{"ports", "--probe"}}) {
        const Run run = ctl(command);
        QCOMPARE(run.err.count("\n"), 5);
        for (const char *problem :
             {"ZEV720.ports:1: tcp://127.0.0.1:0: port '0': not 1 to 65535",
              "ZEV720.ports:2: tcp://:80: no host before the port",
              "ZEV720.ports:3: tcp://rack:4001/port1: a line is HOST:PORT with no path",
              "ZEV720.ports:4: tcp://rack:99999: port '99999'",
              "ZEV720.ports:5: tcp://admin:secret@rack:4001: a user name or password"})
            QVERIFY2(run.err.contains(problem), qPrintable(run.err));
        if (command.size() == 2) {
            QVERIFY2(run.out.contains(QRegularExpression("port 6  TCP://\\S+  — answers")),
                     qPrintable(run.out));
            QVERIFY2(run.out.contains(QRegularExpression("port 7  tcp://\\S+  — answers")),
                     qPrintable(run.out));
        }
    }

    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += "x\n";
    QVERIFY(writeFile("ZEV720.ports", many + "7 = " + good + "\n"));
    const Run run = ctl({"pull", "7", "out.dat"});
    QCOMPARE(run.code, 0); // the good line still counts
    QCOMPARE(run.err.count("\n"), 6);
    QVERIFY2(run.err.contains("ZEV720.ports: 19995 more malformed lines"), qPrintable(run.err));
}

// Ctrl-C at the very end of a pull, while the processor is being released: either the file is
// written and the pull done (exit 0), or it was interrupted and no file is there (exit 5).
void TestCtlInput::interruptedPullIsAllOrNothing()
{
    for (int delay : {0, 20, 60}) {
        QFile::remove("out.dat");
        Sim sim({"--baud", "2400"}); // the release's reply takes 21 ms
        QProcess process;
        process.start(testing::buildDir() + "/zev720ctl", {"pull", sim.path(), "out.dat"});
        QElapsedTimer clock;
        for (clock.start(); clock.elapsed() < 60000; QTest::qSleep(2)) {
            const QList<testing::LoggedFrame> frames = sim.frames();
            if (!frames.isEmpty() && frames.last().address() == kDisconnectAddress) break;
        }
        QTest::qSleep(delay);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        const bool written = QFile::exists("out.dat");
        QVERIFY2((process.exitCode() == 0 && written && readFile("out.dat").size() == 5632) ||
                     (process.exitCode() == 5 && !written),
                 qPrintable(QString("exit %1, file %2: %3")
                                .arg(process.exitCode())
                                .arg(written)
                                .arg(QString::fromUtf8(process.readAllStandardError()))));
    }
}

QTEST_GUILESS_MAIN(TestCtlInput)
#include "tst_ctlinput.moc"
