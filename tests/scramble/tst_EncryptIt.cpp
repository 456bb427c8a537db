// SPDX-License-Identifier: MIT
#include "EncryptIt.h"

#include <QtTest>

#include <string>

// Checks the byte cipher behind Encrypt and Decrypt and its hex forms, through round trips,
// vectors worked on paper, malformed hex and properties of the key sequence. A byte is XORed with
// the high byte of a 16-bit key, and the key then moves on from the cipher byte, so a result
// depends on the bytes before it. The slots ending in _data fill the tables from which the test
// slot of the same name fetches one row per run. The macro here lets std::string be a column type.
Q_DECLARE_METATYPE(std::string)

namespace {

struct Triple {
    uint16_t k, m, a;
};

// The triple of the hand-worked vectors below. With Multiplier 257 the key update is easy to
// follow on paper: (HH LL) * 257 mod 65536 = ((HH + LL) mod 256, LL).
constexpr Triple T0{0xA55A, 257, 0x1111};

// Takes ints so that a value such as 0xFF can be written plainly: in a braced list of char it
// would be a narrowing error where char is signed. Appending one byte at a time also keeps a 00 in
// the middle, at which a string built from a literal would end.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

std::string AllBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

}  // namespace

class TestEncryptIt : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void handWorkedVectors_data();
    void handWorkedVectors();
    void decryptFromHex_data();
    void decryptFromHex();
    void hexDigitsAreUpperCaseAndPadded_data();
    void hexDigitsAreUpperCaseAndPadded();
    void sharedPrefixGivesSharedCipherPrefix();
    void startKeyBelow256LeavesFirstByte();
};

void TestEncryptIt::roundTrip_data()
{
    QTest::addColumn<int>("startKey");
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<int>("increment");

    QTest::newRow("all zero") << 0 << 0 << 0;
    QTest::newRow("all ones") << 0xFFFF << 0xFFFF << 0xFFFF;
    QTest::newRow("hand-worked triple") << int(T0.k) << int(T0.m) << int(T0.a);
    QTest::newRow("small") << 1 << 2 << 3;
    QTest::newRow("odd multiplier") << 0x1234 << 0x4E6D << 0x0F0F;
    // This multiplier leaves only the lowest bit of key plus cipher byte, so the next key is 8000
    // or 0000. Plain 00 gives cipher 00 and an odd sum 00FF, hence 8000; plain 01 gives 0100,
    // hence 0000.
    QTest::newRow("even multiplier, no increment") << 0x00FF << 0x8000 << 0;
}

void TestEncryptIt::roundTrip()
{
    QFETCH(int, startKey);
    QFETCH(int, multiplier);
    QFETCH(int, increment);
    const auto k = uint16_t(startKey), m = uint16_t(multiplier), a = uint16_t(increment);

    const std::string all = AllBytes();
    const std::string reversed(all.rbegin(), all.rend());
    // The doubled string meets the same bytes under other keys, and the single zero byte shows
    // that the length does not come from a terminator.
    for (const std::string& plain : {all, reversed, all + all, std::string(), std::string(1, '\0')}) {
        const std::string cipher = Encrypt(plain, k, m, a);
        QCOMPARE(cipher.size(), plain.size());
        QCOMPARE(Decrypt(cipher, k, m, a), plain);

        const std::string hex = EncryptToHex(plain, k, m, a);
        QCOMPARE(hex.size(), 2 * plain.size());
        QCOMPARE(DecryptFromHex(hex, k, m, a), plain);
    }
    QCOMPARE(Decrypt(std::string(), k, m, a), std::string());
    QCOMPARE(DecryptFromHex(std::string(), k, m, a), std::string());
}

// Worked by hand with T0 (key before the byte -> cipher byte -> next key):
//   'Q' 51: key A55A, 51^A5 = F4; (A55A+F4)=A64E, *257 = F44E, +1111 = 055F
//   'n' 6E: key 055F, 6E^05 = 6B; (055F+6B)=05CA, *257 = CFCA, +1111 = E0DB
//   00:     key E0DB, 00^E0 = E0; (E0DB+E0)=E1BB, *257 = 9CBB, +1111 = ADCC
//   FF:     key ADCC, FF^AD = 52
void TestEncryptIt::handWorkedVectors_data()
{
    QTest::addColumn<std::string>("plain");
    QTest::addColumn<std::string>("hex");

    // The explicit std::string matters: QTest stores a bare literal as a QString, which would not
    // match the column type.
    QTest::newRow("one byte") << std::string("Q") << std::string("F4");
    QTest::newRow("two bytes") << std::string("Qn") << std::string("F46B");
    QTest::newRow("zero and 255") << Bytes({0x51, 0x6E, 0x00, 0xFF}) << std::string("F46BE052");
}

void TestEncryptIt::handWorkedVectors()
{
    QFETCH(std::string, plain);
    QFETCH(std::string, hex);

    QCOMPARE(EncryptToHex(plain, T0.k, T0.m, T0.a), hex);
    QCOMPARE(DecryptFromHex(hex, T0.k, T0.m, T0.a), plain);
    const std::string cipher = Encrypt(plain, T0.k, T0.m, T0.a);
    // The rows are prefixes of the same four bytes, and a cipher byte never depends on later ones,
    // so the expected result is a prefix too: "Qn" gives F4 6B.
    const std::string expected = Bytes({0xF4, 0x6B, 0xE0, 0x52}).substr(0, plain.size());
    QCOMPARE(cipher, expected);
    QCOMPARE(Decrypt(expected, T0.k, T0.m, T0.a), plain);
}

void TestEncryptIt::decryptFromHex_data()
{
    QTest::addColumn<std::string>("hex");
    QTest::addColumn<std::string>("plain");

    const std::string qn00ff = Bytes({0x51, 0x6E, 0x00, 0xFF});
    // A non-hex pair is byte 00: 00^05 = 05, and the key goes on with 00 as feedback:
    // (055F+00)*257 = 645F, +1111 = 7570.
    const std::string qThen05 = Bytes({0x51, 0x05});

    QTest::newRow("empty") << std::string() << std::string();
    QTest::newRow("one hex digit") << std::string("F") << std::string();
    QTest::newRow("one other character") << std::string("?") << std::string();
    // Seven digits make the pairs F4, 6B and E0, which decrypt to 51 6E 00; the lone 5 yields no
    // byte.
    QTest::newRow("odd length drops the last digit") << std::string("F46BE05") << qn00ff.substr(0, 3);
    QTest::newRow("odd length, non-hex last") << std::string("F46BE0x") << qn00ff.substr(0, 3);
    QTest::newRow("lower case") << std::string("f46be052") << qn00ff;
    QTest::newRow("mixed case") << std::string("F46bE052") << qn00ff;
    QTest::newRow("letters beyond F") << std::string("F4ZZ") << qThen05;
    QTest::newRow("one digit of the pair bad") << std::string("F4G0") << qThen05;
    // A number parser that skips blanks would read this pair as 05 and give 05^05 = 00; the
    // expected 05 shows that the pair counts as 00. The sign in the next row guards against the
    // same leniency.
    QTest::newRow("blank in pair") << std::string("F4 5") << qThen05;
    QTest::newRow("sign in pair") << std::string("F4-5") << qThen05;
    QTest::newRow("prefix is not special") << std::string("0x") << Bytes({0xA5});
    // After the bad pair the key is 7570, so the final 00 decrypts to 00^75 = 75.
    QTest::newRow("key goes on after a bad pair") << std::string("F4ZZ00") << Bytes({0x51, 0x05, 0x75});
    QTest::newRow("zero byte pair") << std::string("00") << Bytes({0xA5});
}

void TestEncryptIt::decryptFromHex()
{
    QFETCH(std::string, hex);
    QFETCH(std::string, plain);
    QCOMPARE(DecryptFromHex(hex, T0.k, T0.m, T0.a), plain);
}

void TestEncryptIt::hexDigitsAreUpperCaseAndPadded_data()
{
    QTest::addColumn<std::string>("plain");
    QTest::addColumn<std::string>("hex");

    // StartKey 0: the first byte passes through unchanged.
    QTest::newRow("10") << Bytes({10}) << std::string("0A");
    QTest::newRow("255") << Bytes({255}) << std::string("FF");
    QTest::newRow("0") << Bytes({0}) << std::string("00");
    QTest::newRow("letters") << Bytes({0xAB}) << std::string("AB");
    QTest::newRow("empty") << std::string() << std::string();
}

void TestEncryptIt::hexDigitsAreUpperCaseAndPadded()
{
    QFETCH(std::string, plain);
    QFETCH(std::string, hex);
    QCOMPARE(EncryptToHex(plain, 0, 0x4E6D, 0x0F0F), hex);

    // A start key with a non-zero high byte and all 256 values give 512 digits, none of which may
    // be lower case.
    const std::string longer = EncryptToHex(AllBytes(), 0x1234, 0x4E6D, 0x0F0F);
    QVERIFY(longer.find_first_not_of("0123456789ABCDEF") == std::string::npos);
}

void TestEncryptIt::sharedPrefixGivesSharedCipherPrefix()
{
    const std::string a = "secret-one";
    const std::string b = "secret-two";
    const std::string ca = Encrypt(a, 0x1234, 0x4E6D, 0x0F0F);
    const std::string cb = Encrypt(b, 0x1234, 0x4E6D, 0x0F0F);
    // The first seven characters, "secret-", are equal, so both runs reach the eighth with the
    // same key. There 'o' and 't' are XORed with the same key byte and must differ.
    QCOMPARE(ca.substr(0, 7), cb.substr(0, 7));
    QVERIFY(ca[7] != cb[7]);
}

void TestEncryptIt::startKeyBelow256LeavesFirstByte()
{
    // The high byte of 00FF is 00, and c^00 = c for the first byte. The second byte is not
    // checked, since the key has moved on by then.
    for (int c = 0; c < 256; ++c) {
        const std::string plain = Bytes({c, c});
        QCOMPARE(Encrypt(plain, 0x00FF, 0x4E6D, 0x0F0F)[0], plain[0]);
    }
}

QTEST_APPLESS_MAIN(TestEncryptIt)
#include "tst_EncryptIt.moc"
