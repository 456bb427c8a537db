// SPDX-License-Identifier: MIT
#include "untCalc1.h"

#include <QtTest>

#include <string>

using Strings = std::vector<std::string>;
// Checks the text helpers of untCalc1.h: splitting, replacing, number and address parsing, comma
// lists, trimming and ASCII case. A _data slot fills a table, and QtTest runs the slot of the
// matching name once per row; that slot fetches the columns by name and type and compares the
// helper's result. The walk over a list needs several calls in order and so has no table. The rows
// are mostly edge cases and pin down what callers may rely on. std::string and Strings are
// declared as metatypes because table columns carry them.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Strings)

static std::string S(const char* s) { return s; }

// QtTest finds the tests as private slots and pairs a table with its test by name alone, so
// renaming splitAt means renaming splitAt_data too.
class TestUntCalc1 : public QObject {
    Q_OBJECT
private slots:
    void splitAt_data();
    void splitAt();
    void splitAtWalksAList();
    void replaceAll_data();
    void replaceAll();
    void strToIntDef_data();
    void strToIntDef();
    void isIPAddress_data();
    void isIPAddress();
    void commaText_data();
    void commaText();
    void trim_data();
    void trim();
    void lowerCaseAscii_data();
    void lowerCaseAscii();
};

void TestUntCalc1::splitAt_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("separator");
    QTest::addColumn<int>("trim");
    QTest::addColumn<std::string>("head");
    QTest::addColumn<std::string>("rest");

    QTest::newRow("first comma") << S("a,b,c") << S(",") << 0 << S("a") << S("b,c");
    QTest::newRow("separator ends the text") << S("a,") << S(",") << 0 << S("a") << S("");
    QTest::newRow("only the separator") << S(",") << S(",") << 0 << S("") << S("");
    // With no separator found, the whole text is the head and the rest is empty. An empty
    // separator, in the next row, counts as not found.
    QTest::newRow("separator missing") << S("abc") << S(",") << 0 << S("abc") << S("");
    QTest::newRow("empty separator") << S("a,b") << S("") << 0 << S("a,b") << S("");
    QTest::newRow("empty text") << S("") << S(",") << 1 << S("") << S("");
    QTest::newRow("trimmed") << S(" 10 , 20 ") << S(",") << 1 << S("10") << S("20");
    QTest::newRow("untrimmed") << S(" 10 , 20 ") << S(",") << 0 << S(" 10 ") << S(" 20 ");
    // -1 has to act like 0, so a plain truth test on the argument would fail here.
    QTest::newRow("trim 0 or less is off") << S(" a , b") << S(",") << -1 << S(" a ") << S(" b");
    QTest::newRow("trim without separator") << S("  ab \t") << S(",") << 1 << S("ab") << S("");
    // The one blank is both the separator and trailing space; the result is the same whether
    // trimming comes before or after the split.
    QTest::newRow("separator in trimmed-away part") << S("ab ") << S(" ") << 1 << S("ab") << S("");
    QTest::newRow("two-byte separator") << S("a:)b:)c") << S(":)") << 0 << S("a") << S("b:)c");
    // Trimming takes control bytes as well as blanks: bytes 1 and 31, the tab and the newline all
    // go, on both sides of the comma.
    QTest::newRow("control bytes trimmed") << S("\x01 x\x1f,\ty\n") << S(",") << 1 << S("x") << S("y");
}

void TestUntCalc1::splitAt()
{
    QFETCH(std::string, text);
    QFETCH(std::string, separator);
    QFETCH(int, trim);
    QFETCH(std::string, head);
    QFETCH(std::string, rest);
    // No row expects this value, so a SplitAt that leaves r untouched fails even where the rest
    // should be empty.
    std::string r = "stale";
    QCOMPARE(SplitAt(text, separator, r, trim), head);
    QCOMPARE(r, rest);
}

void TestUntCalc1::splitAtWalksAList()
{
    // One variable as both Text and Rest walks the list field by field.
    std::string s = "a,b,c";
    QCOMPARE(SplitAt(s, ",", s, 0), S("a"));
    QCOMPARE(s, S("b,c"));
    QCOMPARE(SplitAt(s, ",", s, 0), S("b"));
    QCOMPARE(s, S("c"));
    // The last field has no separator: it comes back whole and s becomes empty, so a loop that
    // runs while s has text ends here.
    QCOMPARE(SplitAt(s, ",", s, 0), S("c"));
    QCOMPARE(s, S(""));
}

void TestUntCalc1::replaceAll_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("separator");
    QTest::addColumn<std::string>("replacement");
    QTest::addColumn<std::string>("result");

    QTest::newRow("marker at the end") << S("user :)") << S(":)") << S("") << S("user ");
    QTest::newRow("marker twice") << S(":):)") << S(":)") << S("") << S("");
    // Matches are taken from the left and do not share bytes: the first two letters become "b" and
    // the single "a" left over stays.
    QTest::newRow("no overlap") << S("aaa") << S("aa") << S("b") << S("ba");
    QTest::newRow("empty separator") << S("abc") << S("") << S("x") << S("abc");
    QTest::newRow("separator missing") << S("abc") << S("z") << S("x") << S("abc");
    // The search has to resume after the inserted text; looking at "aa" again would find "a"
    // without end.
    QTest::newRow("replacement not searched again") << S("ab") << S("a") << S("aa") << S("aab");
    // Only the keyword goes, so the blanks on either side of it both remain and the result has two
    // in a row.
    QTest::newRow("keyword in the middle")
        << S("x protocols: user") << S("protocols:") << S("") << S("x  user");
}

void TestUntCalc1::replaceAll()
{
    QFETCH(std::string, text);
    QFETCH(std::string, separator);
    QFETCH(std::string, replacement);
    QFETCH(std::string, result);
    QCOMPARE(ReplaceAll(text, separator, replacement), result);
}

void TestUntCalc1::strToIntDef_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("value");

    // The default that strToIntDef passes, as a literal, to the call; the two must stay equal. No
    // row has -77 as a parsed value, so a refusal cannot be mistaken for a number.
    const int d = -77;
    QTest::newRow("plain") << S("123") << 123;
    QTest::newRow("leading blanks") << S("   42") << 42;
    // Only blanks are skipped, and only in front: a tab, which Trim would remove, makes the text
    // invalid, as does a blank at the end.
    QTest::newRow("leading tab is not a blank") << S("\t42") << d;
    QTest::newRow("trailing blank") << S("42 ") << d;
    QTest::newRow("plus") << S("+5") << 5;
    QTest::newRow("minus") << S("-5") << -5;
    QTest::newRow("minus zero") << S("-0") << 0;
    QTest::newRow("sign alone") << S("-") << d;
    QTest::newRow("empty") << S("") << d;
    QTest::newRow("blanks only") << S("   ") << d;
    QTest::newRow("leading zeros stay decimal") << S("0007") << 7;
    QTest::newRow("int max") << S("2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the literal would take a
    // wider type before the minus applies.
    QTest::newRow("int min") << S("-2147483648") << int(-2147483647 - 1);
    QTest::newRow("above int max") << S("2147483648") << d;
    QTest::newRow("below int min") << S("-2147483649") << d;
    QTest::newRow("dollar hex") << S("$7F") << 127;
    QTest::newRow("0x hex") << S("0x7f") << 127;
    QTest::newRow("X hex") << S("X10") << 16;
    QTest::newRow("x hex") << S("x10") << 16;
    // Hex digits give a 32-bit pattern, not a magnitude: all bits set reads as -1. The next row
    // needs a 33rd bit and is refused.
    QTest::newRow("hex pattern") << S("$FFFFFFFF") << -1;
    QTest::newRow("hex too big") << S("$100000000") << d;
    QTest::newRow("hex without digits") << S("0x") << d;
    QTest::newRow("signed hex") << S("-$10") << d;
    QTest::newRow("letters") << S("abc") << d;
    QTest::newRow("digits then letters") << S("12ab") << d;
}

void TestUntCalc1::strToIntDef()
{
    QFETCH(std::string, text);
    QFETCH(int, value);
    QCOMPARE(StrToIntDef(text, -77), value);
}

void TestUntCalc1::isIPAddress_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("result");

    QTest::newRow("private") << S("192.168.0.1") << true;
    QTest::newRow("zeros") << S("0.0.0.0") << true;
    QTest::newRow("broadcast") << S("255.255.255.255") << true;
    QTest::newRow("leading zeros") << S("001.002.003.004") << true;
    QTest::newRow("field above 255") << S("10.0.0.256") << false;
    QTest::newRow("three fields") << S("1.2.3") << false;
    QTest::newRow("five fields") << S("1.2.3.4.5") << false;
    QTest::newRow("empty field") << S("1..3.4") << false;
    QTest::newRow("host name") << S("example.test") << false;
    QTest::newRow("empty") << S("") << false;
    // The fields take the same forms as the strToIntDef rows: blanks in front, leading zeros and
    // hex pass, while a blank after the digits does not.
    QTest::newRow("blank at the start") << S(" 1.2.3.4") << true;
    QTest::newRow("blank after a dot") << S("1. 2.3.4") << true;
    QTest::newRow("blank before a dot") << S("1 .2.3.4") << false;
    QTest::newRow("blank at the end") << S("1.2.3.4 ") << false;
    // A sign is no fault in itself; the value must lie in 0 to 255. "-0" is 0 and passes, "-1" in
    // the last row does not.
    QTest::newRow("signed zero") << S("-0.1.2.3") << true;
    QTest::newRow("hex dollar") << S("$7F.0.0.1") << true;
    QTest::newRow("hex 0x") << S("0x7F.0.0.1") << true;
    QTest::newRow("negative") << S("-1.0.0.1") << false;
}

void TestUntCalc1::isIPAddress()
{
    QFETCH(std::string, text);
    QFETCH(bool, result);
    QCOMPARE(IsIPAddress(text), result);
}

void TestUntCalc1::commaText_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<Strings>("items");

    QTest::newRow("empty") << S("") << Strings{};
    QTest::newRow("blanks only") << S("  \t ") << Strings{};
    QTest::newRow("one") << S("user") << Strings{"user"};
    QTest::newRow("comma") << S("user,bot") << Strings{"user", "bot"};
    QTest::newRow("blank separates") << S("bot user") << Strings{"bot", "user"};
    QTest::newRow("comma and blanks") << S(" user , bot ") << Strings{"user", "bot"};
    QTest::newRow("two commas give an empty item") << S("a,,b") << Strings{"a", "", "b"};
    // An item is added after a comma only if more text follows, so "a," gives one item, while ",a"
    // in the next row gives an empty one first.
    QTest::newRow("trailing comma gives none") << S("a,") << Strings{"a"};
    QTest::newRow("leading comma") << S(",a") << Strings{"", "a"};
    QTest::newRow("quoted") << S("\"a b\",c") << Strings{"a b", "c"};
    // Without the C++ escapes the text is "say ""hi""" with its outer quotes; inside quotes a
    // doubled quote stands for one.
    QTest::newRow("doubled quote") << S("\"say \"\"hi\"\"\"") << Strings{"say \"hi\""};
    QTest::newRow("unterminated quote") << S("\"abc") << Strings{"abc"};
    // The length is given because S would stop at the NUL, and the row would then no longer test
    // it.
    QTest::newRow("NUL ends the text") << std::string("a,b\0c", 5) << Strings{"a", "b"};
    // The literal is split since a hex escape takes every hex digit that follows: "b" would become
    // part of \x1f.
    QTest::newRow("control bytes separate") << S("a\x01\x1f"
                                                 "b")
                                            << Strings{"a", "b"};
}

void TestUntCalc1::commaText()
{
    QFETCH(std::string, text);
    QFETCH(Strings, items);
    QCOMPARE(CommaTextToList(text), items);
}

void TestUntCalc1::trim_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("trimmed");
    QTest::newRow("empty") << S("") << S("");
    // Four bytes, NUL first, so the length is needed here too: through S this would be the empty
    // text of the row above.
    QTest::newRow("all control") << std::string("\0\x01 \x20", 4) << S("");
    QTest::newRow("inner kept") << S(" a b ") << S("a b");
    QTest::newRow("byte 127 kept") << S("\x7f"
                                        "a")
                                   << S("\x7f"
                                        "a");
    // Bytes above 127 are negative where char is signed; a signed comparison with the blank would
    // trim these letters away.
    QTest::newRow("high bytes kept") << S("\xe9t\xe9") << S("\xe9t\xe9");
}

void TestUntCalc1::trim()
{
    QFETCH(std::string, text);
    QFETCH(std::string, trimmed);
    QCOMPARE(Trim(text), trimmed);
}

void TestUntCalc1::lowerCaseAscii_data()
{
    // Only A..Z change: the bytes next to them, and letters of other code pages, stay.
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("lower");
    QTest::newRow("empty") << S("") << S("");
    QTest::newRow("mixed case") << S("BotOne") << S("botone");
    // "@" and "[" sit just outside A..Z, the backquote and "{" just outside a..z, so a range off
    // by one at either end shows up.
    QTest::newRow("bytes beside the letters") << S("@AZ[`az{") << S("@az[`az{");
    QTest::newRow("high bytes kept") << S("\xc4\xc9") << S("\xc4\xc9");
    QTest::newRow("NUL kept") << std::string("A\0B", 3) << std::string("a\0b", 3);
}

void TestUntCalc1::lowerCaseAscii()
{
    QFETCH(std::string, text);
    QFETCH(std::string, lower);
    QCOMPARE(LowerCaseAscii(text), lower);
    // The original and its lowered form must count as the same text, which ties SameTextAscii to
    // the same case rule.
    QVERIFY(SameTextAscii(text, lower));
    // One more byte must make the texts differ, so a comparison that stops at the shorter length
    // fails, even in the empty row.
    QCOMPARE(SameTextAscii(text, lower + "x"), false);
}

// The helpers work on plain std::string, so the test runs without an application object or event
// loop.
QTEST_APPLESS_MAIN(TestUntCalc1)
#include "tst_untCalc1.moc"
