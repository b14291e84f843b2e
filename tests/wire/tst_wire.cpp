// The byte rules under the network lines and the files people write: the Telnet/RFC 2217
// codec, the parser of line addresses, and the strict JSON reader. What ser2net makes of our
// bytes is tried in tst_network and what build makes of JSON in tst_ctl; here, what a server
// or an editor may send that those never do.
#include "files/Json.h"
#include "wire/NetworkAddress.h"
#include "wire/PortMap.h"
#include "wire/Telnet.h"

#include <QRandomGenerator>
#include <QTest>
#include <vector>

using namespace zev;
using namespace zev::telnet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream fed in pieces of `piece` bytes: the data that came out, and the replies.
std::pair<Bytes, Bytes> receiveInPieces(TelnetCodec &codec, const Bytes &stream, std::size_t piece)
{
    Bytes data(stream.size()), replies;
    std::size_t count = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        count += codec.receive(stream.data() + at, n, data.data() + count, replies);
    }
    data.resize(count);
    return {data, replies};
}

} // namespace

class TestWire : public QObject {
    Q_OBJECT
private slots:
    void dataSurvivesEscapingAndAnyCut();
    void negotiationIsAnsweredOnceAndNeverLoops();
    void lineSettingsAsComPortCommands();
    void networkLines_data();
    void networkLines();
    void comPortNames();
    void jsonTakenOnlyWhenPlainlyMeant_data();
    void jsonTakenOnlyWhenPlainlyMeant();
};

// Every byte value, 0xFF runs included, escaped and read back however the stream is cut.
void TestWire::dataSurvivesEscapingAndAnyCut()
{
    Bytes data;
    for (int i = 0; i < 256; ++i)
        data.push_back(std::uint8_t(i));
    data.insert(data.end(), {kIac, kIac, kIac, 0xFE, kIac, 0xFD});
    QRandomGenerator random(5);
    for (int i = 0; i < 500; ++i)
        data.push_back(std::uint8_t(random.bounded(256)));
    Bytes escaped;
    TelnetCodec::escape(data.data(), data.size(), escaped);
    QCOMPARE(escaped.size(), data.size() + std::size_t(std::count(data.begin(), data.end(), kIac)));
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4096)}) {
        TelnetCodec codec;
        const auto [back, replies] = receiveInPieces(codec, escaped, piece);
        QVERIFY(back == data);
        QVERIFY(replies.empty());
    }
}

// A server's negotiation, cut at every byte: binary, go-ahead and the COM port option are
// accepted, others refused, each answer given once (two peers that answer every answer would
// loop forever), what we offered at the opening is not answered again, and sub-negotiations
// (the server's replies to our settings, its modem state) are skipped whole, 0xFF inside
// them included, with the data around them kept.
void TestWire::negotiationIsAnsweredOnceAndNeverLoops()
{
    // clang-format off
    const Bytes stream{
        0x01,  kIac, kDo,   kComPort,                                    // offered: no answer
        kIac,  kWill, kSuppressGoAhead,                                  // DO SGA
        kIac,  kDo,   1,                                                 // echo: WONT
        kIac,  kWill, kSuppressGoAhead,                                  // again: nothing
        kIac,  kDo,   1,                                                 // again: nothing
        kIac,  kSb,   kComPort, 101, 0, 0, 0x25, 0x80, kIac, kSe,        // rate 9600 confirmed
        0x02,  kIac, kSb, kComPort, 107, kIac, kIac, kIac, kSe,          // modem state 0xFF
        0x03,  kIac, 241,                                                // NOP
        kIac,  kIac, 0x04,
    };
    // clang-format on
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        TelnetCodec codec;
        const Bytes opening = codec.opening();
        QVERIFY(opening ==
                (Bytes{kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary}));
        const auto [data, replies] = receiveInPieces(codec, stream, piece);
        QVERIFY2(data == (Bytes{0x01, 0x02, 0x03, kIac, 0x04}), qPrintable(QString::number(piece)));
        QVERIFY(replies == (Bytes{kIac, kDo, kSuppressGoAhead, kIac, kWont, 1}));
    }
}

void TestWire::lineSettingsAsComPortCommands()
{
    LineSettings line;
    line.baudRate = 19200;
    line.dataBits = 7;
    line.parity = Parity::Even;
    line.stopBits = 2;
    // clang-format off
    QVERIFY(TelnetCodec::lineCommands(line) ==
            (Bytes{kIac, kSb, kComPort, kSetBaudRate, 0, 0, 0x4B, 0x00, kIac, kSe,
                   kIac, kSb, kComPort, kSetDataSize, 7, kIac, kSe,
                   kIac, kSb, kComPort, kSetParity, 3, kIac, kSe,
                   kIac, kSb, kComPort, kSetStopSize, 2, kIac, kSe}));
    // clang-format on
    line.baudRate = 0x00FF00FF; // a value byte of 0xFF is doubled inside the command
    const Bytes odd = TelnetCodec::lineCommands(line);
    QVERIFY(Bytes(odd.begin(), odd.begin() + 12) ==
            (Bytes{kIac, kSb, kComPort, kSetBaudRate, 0, kIac, kIac, 0, kIac, kIac, kIac, kSe}));
    QVERIFY(TelnetCodec::flowCommand(kFlowHardware) ==
            (Bytes{kIac, kSb, kComPort, kSetControl, 3, kIac, kSe}));
}

// What a Windows user types for a port, in any case, with or without the device prefix; the
// system's own name comes back, and anything near it is no port name.
void TestWire::comPortNames()
{
    const QList<std::pair<const char *, const char *>> names = {
        {"COM5", "COM5"},   {"com5", "COM5"},   {"\\\\.\\COM12", "COM12"},
        {"\\\\.\\com5", "COM5"}, {"COM255", "COM255"}, {"COM256", ""},
        {"COM0", ""},       {"COM05", ""},      {"COM", ""},
        {"COM5x", ""},      {"xCOM5", ""},      {"\\\\?\\COM5", ""},
        {"COM-1", ""},      {"./COM5", ""}};
    for (const auto &[typed, name] : names)
        QVERIFY2(zev::comPortName(typed) == name, typed);
}

void TestWire::networkLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("parsed"); ///< written back, or "!" and the problem's start
    QTest::newRow("raw") << "tcp://10.0.3.15:4001"
                         << "tcp://10.0.3.15:4001";
    QTest::newRow("any case, a name, a slash") << "RFC2217://Rack-A.Venue:4002/"
                                               << "rfc2217://rack-a.venue:4002";
    QTest::newRow("IPv6") << "tcp://[::1]:4001"
                          << "tcp://[::1]:4001";
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001"
                                           << "!an IPv6 address goes in";
    QTest::newRow("no port") << "tcp://host"
                             << "!no port after the host";
    QTest::newRow("port 0") << "tcp://host:0"
                            << "!port '0': not 1 to 65535";
    QTest::newRow("port too big") << "tcp://host:65536"
                                  << "!port '65536'";
    QTest::newRow("port with sign") << "tcp://host:+80"
                                    << "!port '+80'";
    QTest::newRow("credentials") << "tcp://admin:secret@host:4001"
                                 << "!a user name or password";
    QTest::newRow("path") << "tcp://host:4001/x"
                          << "!a line is HOST:PORT";
    QTest::newRow("space in the host") << "tcp://ho st:4001"
                                       << "!'ho st': not a host name";
    QTest::newRow("label starting with -") << "tcp://-x.y:4001"
                                           << "!'-x.y'";
    QTest::newRow("empty label") << "tcp://a..b:4001"
                                 << "!'a..b'";
    QTest::newRow("not ours") << "http://host:80"
                              << "!not tcp://HOST:PORT";
    QTest::newRow("too long") << "tcp://" + QString(300, 'a') + ":1"
                              << "!longer than 300";
}

void TestWire::networkLines()
{
    QFETCH(QString, line);
    QFETCH(QString, parsed);
    const NetworkAddress address = parseNetworkLine(line.toStdString());
    if (parsed.startsWith('!')) {
        QVERIFY(!address.valid);
        QVERIFY2(QString::fromStdString(address.problem).startsWith(parsed.mid(1)),
                 address.problem.c_str());
    } else {
        QVERIFY2(address.valid, address.problem.c_str());
        QCOMPARE(QString::fromStdString(formatNetworkLine(address)), parsed);
    }
}

void TestWire::jsonTakenOnlyWhenPlainlyMeant_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); ///< its start, or empty: taken
    QTest::newRow("plain") << QByteArray("{\"a\": [1, -2.5e3, true, null, \"\\u00e9\\ud83c\\udfb5\"]}")
                           << "";
    QTest::newRow("a name twice") << QByteArray("{\"a\": 1,\n \"a\": 2}") << "line 2: \"a\" is given twice";
    QTest::newRow("nested too deep") << QByteArray(33, '[') + QByteArray(33, ']')
                                     << "line 1: nested deeper than 32";
    QTest::newRow("nested as deep as allowed") << QByteArray(32, '[') + QByteArray(32, ']') << "";
    QTest::newRow("an escaped NUL") << QByteArray("[\"a\\u0000\"]") << "line 1: a control character";
    QTest::newRow("a raw tab") << QByteArray("[\"a\tb\"]") << "line 1: a control character";
    // DEL is refused raw as it is escaped, so that what the writer escapes reads back.
    QTest::newRow("a raw DEL") << QByteArray("[\"a\x7f\"]") << "line 1: a control character";
    QTest::newRow("an escaped DEL") << QByteArray("[\"a\\u007f\"]") << "line 1: a control character";
    QTest::newRow("half a surrogate") << QByteArray("[\"\\ud800x\"]") << "line 1: half a surrogate";
    QTest::newRow("an overlong byte") << QByteArray("[\"\xC0\x80\"]") << "line 1: text that is not UTF-8";
    QTest::newRow("a leading zero") << QByteArray("[01]") << "line 1: ',' or ']' belongs here";
    QTest::newRow("a number too large") << QByteArray("[1e400]") << "line 1: the number 1e400";
    QTest::newRow("a trailing comma") << QByteArray("{\"a\": 1,}") << "line 1: a member's name";
    QTest::newRow("two documents") << QByteArray("{} {}") << "line 1: text after the end";
    QTest::newRow("cut short") << QByteArray("{\"a\": [1,") << "line 1: the text ends";
}

void TestWire::jsonTakenOnlyWhenPlainlyMeant()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    JsonValue root;
    std::string why;
    const bool taken = parseJson(std::string_view(text.constData(), std::size_t(text.size())), root, why);
    QVERIFY2(taken == error.isEmpty(), why.c_str());
    if (!taken) QVERIFY2(QString::fromStdString(why).startsWith(error), why.c_str());
    if (QTest::currentDataTag() == QByteArray("plain")) {
        const JsonValue &list = *root.find("a");
        QCOMPARE(list.items.size(), std::size_t(5));
        QVERIFY(list.items[0].isIntegerIn(1, 1) && !list.items[1].integer);
        QCOMPARE(QString::fromStdString(list.items[4].text), QString("é🎵"));
        // What the writer quotes, the reader takes back as it was.
        const std::string odd = "a\"b\\c é/";
        JsonValue back;
        QVERIFY(parseJson("[" + jsonQuoted(odd) + "]", back, why));
        QCOMPARE(back.items.at(0).text, odd);
    }
}

QTEST_APPLESS_MAIN(TestWire)
#include "tst_wire.moc"
