// SPDX-License-Identifier: MIT
#include "qnMessageLine.h"

#include <QtTest>

#include <string>

// Makes std::string usable as the type of a test column.
Q_DECLARE_METATYPE(std::string)
static std::string S(const char* s) { return s; }

// Checks the two parsers and the builder of a chat line as plain functions of their text: no
// client, connection or clock takes part.
class TestMessageLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void sre_data();
    void sre();
    void chatLine_data();
    void chatLine();
};

// The rules behind the rows: the first colon splits head from payload, and the head is trimmed at
// its ends. The first underscore in the head ends the code, and the first comma after that ends
// the name. The payload is left as it came.
void TestMessageLine::parse_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<std::string>("head");
    QTest::addColumn<std::string>("code");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("extra");
    QTest::addColumn<std::string>("payload");

    QTest::newRow("chat") << S("BCR_echo:hello") << S("BCR_echo") << S("BCR") << S("echo") << S("")
                          << S("hello");
    QTest::newRow("extra") << S("BCM_bot,x1:hi") << S("BCM_bot,x1") << S("BCM") << S("bot") << S("x1")
                           << S("hi");
    // Without an underscore the whole head is the code.
    QTest::newRow("bare SRC") << S("SRC") << S("SRC") << S("SRC") << S("") << S("") << S("");
    // Without a colon the whole line is the head, so the trimming reaches both ends of the line
    // and the payload is empty.
    QTest::newRow("no colon") << S("  USA_zed  ") << S("USA_zed") << S("USA") << S("zed") << S("") << S("");
    QTest::newRow("ends with colon") << S("USK_:") << S("USK_") << S("USK") << S("") << S("") << S("");
    QTest::newRow("payload keeps _ , :")
        << S("USK_:a_b,c:d") << S("USK_") << S("USK") << S("") << S("") << S("a_b,c:d");
    QTest::newRow("payload untrimmed")
        << S("BCR_a:  two blanks ") << S("BCR_a") << S("BCR") << S("a") << S("") << S("  two blanks ");
    QTest::newRow("head trimmed at its ends")
        << S("\t BCR_a \t:x") << S("BCR_a") << S("BCR") << S("a") << S("") << S("x");
    // Blanks inside the head stay, so the code here is "BCR " with its blank and will not match
    // "BCR".
    QTest::newRow("blank before _ stays in code")
        << S("BCR _a:x") << S("BCR _a") << S("BCR ") << S("a") << S("") << S("x");
    QTest::newRow("blank after _ stays in name")
        << S("USA_ a:") << S("USA_ a") << S("USA") << S(" a") << S("") << S("");
    QTest::newRow("blanks around comma")
        << S("USA_a , b:") << S("USA_a , b") << S("USA") << S("a ") << S(" b") << S("");
    QTest::newRow("second _ in name")
        << S("USA_a_b:") << S("USA_a_b") << S("USA") << S("a_b") << S("") << S("");
    // The comma is looked for after the underscore; one before it is part of the code and yields
    // no extra.
    QTest::newRow("comma before _") << S("US,A_b:") << S("US,A_b") << S("US,A") << S("b") << S("") << S("");
    QTest::newRow("empty") << S("") << S("") << S("") << S("") << S("") << S("");
    QTest::newRow("colon first") << S(":payload") << S("") << S("") << S("") << S("") << S("payload");
}

void TestMessageLine::parse()
{
    QFETCH(std::string, line);
    const TqnMessageLine m = ParseMessageLine(line);
    QTEST(m.Head, "head");
    QTEST(m.Code, "code");
    QTEST(m.Name, "name");
    QTEST(m.Extra, "extra");
    QTEST(m.Payload, "payload");
}

// The fields go by position: delay, port, host, login, password. One that is absent comes out as 0
// or empty, so the caller cannot tell it from one sent that way.
void TestMessageLine::sre_data()
{
    QTest::addColumn<std::string>("payload");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::string>("host");
    QTest::addColumn<std::string>("login");
    QTest::addColumn<std::string>("password");

    QTest::newRow("empty") << S("") << 0 << 0 << S("") << S("") << S("");
    QTest::newRow("delay only") << S("30") << 30 << 0 << S("") << S("") << S("");
    QTest::newRow("all five") << S("5,4000,host.test,bob,pw") << 5 << 4000 << S("host.test") << S("bob")
                              << S("pw");
    // Each field is trimmed, unlike the name and extra of a message line, which keep their inner
    // blanks.
    QTest::newRow("blanks trimmed") << S(" 5 , 4000 , h , bob , pw ") << 5 << 4000 << S("h") << S("bob")
                                    << S("pw");
    // The host is compared as text: "0" means none given, while "00" in the next row is a host
    // like any other.
    QTest::newRow("host 0 is empty") << S("5,0,0") << 5 << 0 << S("") << S("") << S("");
    QTest::newRow("host 00 is a host") << S("5,0,00") << 5 << 0 << S("00") << S("") << S("");
    QTest::newRow("login, empty password") << S("1,2,h,bob,") << 1 << 2 << S("h") << S("bob") << S("");
    QTest::newRow("login without password field") << S("1,2,h,bob") << 1 << 2 << S("h") << S("bob") << S("");
    // The password ends at the next comma; what follows is not joined to it.
    QTest::newRow("six fields") << S("1,2,h,bob,pw,extra") << 1 << 2 << S("h") << S("bob") << S("pw");
    // A field that cannot be read as a number becomes 0 and does not stop the later fields from
    // being read.
    QTest::newRow("delay not a number") << S("soon,2") << 0 << 2 << S("") << S("") << S("");
    // A leading $ marks hexadecimal, so "$10" is 1 * 16 + 0 = 16.
    QTest::newRow("hex delay") << S("$10") << 16 << 0 << S("") << S("") << S("");
    // The parser does not check the range; whoever uses the port has to.
    QTest::newRow("negative port") << S("1,-5") << 1 << -5 << S("") << S("") << S("");
    QTest::newRow("leading comma") << S(",7") << 0 << 7 << S("") << S("") << S("");
}

void TestMessageLine::sre()
{
    QFETCH(std::string, payload);
    const TqnSREFields f = ParseSREFields(payload);
    // QTEST looks the column up by the type of the value it is given, so the cast has to match the
    // int of addColumn.
    QTEST(int(f.Delay), "delay");
    QTEST(int(f.Port), "port");
    QTEST(f.Host, "host");
    QTEST(f.Login, "login");
    QTEST(f.Password, "password");
}

// The line that takes the user's text to a bot: the name and the text byte for byte, whatever
// they hold; a colon or an underscore in the name is the server's to read.
void TestMessageLine::chatLine_data()
{
    QTest::addColumn<std::string>("bot");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("line");
    QTest::newRow("plain") << S("echo") << S("hello") << S("USU_echo:hello");
    QTest::newRow("text untrimmed") << S("echo") << S("  a:b_c,d ") << S("USU_echo:  a:b_c,d ");
    // The colon is written even when no text follows.
    QTest::newRow("empty text") << S("echo") << S("") << S("USU_echo:");
    // The literal is split because a hex escape takes in all hex digits that follow, and the "b"
    // of "bot" is one.
    QTest::newRow("raw name bytes") << S("\xff\xfe"
                                         "bot")
                                    << S("\xc3\xa9")
                                    << S("USU_\xff\xfe"
                                         "bot:\xc3\xa9");
    QTest::newRow("separators in the name") << S("a_b,c") << S("x") << S("USU_a_b,c:x");
}

void TestMessageLine::chatLine()
{
    QFETCH(std::string, bot);
    QFETCH(std::string, text);
    // ChatLine is checked twice: against the expected bytes here, then by reading its line back
    // with ParseMessageLine.
    QTEST(ChatLine(bot, text), "line");
    // What the server reads of it: the name and the text, as they were.
    const TqnMessageLine m = ParseMessageLine(ChatLine(bot, text));
    QCOMPARE(m.Code, std::string(qnCode::Chat));
    // A comma or colon in the name is read back as a separator: "USU_a_b,c:x" gives the name "a_b"
    // and the extra "c". An underscore does no harm, as the code has already ended at the one
    // after USU. A new row whose name ends in a blank would fail here, because the head is
    // trimmed.
    if (bot.find_first_of(",:") == std::string::npos) {
        QCOMPARE(m.Name, bot);
        QCOMPARE(m.Payload, text);
    }
}

// Runs without an application object, since nothing here uses an event loop.
QTEST_APPLESS_MAIN(TestMessageLine)
#include "tst_qnMessageLine.moc"
