// SPDX-License-Identifier: MIT
#include "IniFile.h"
#include "OtherUser.h"
#include "TestFiles.h"
#include "UnwritableFolder.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

// Checks TIniFile against real files in a temporary folder: what it reads, what a save writes, and
// what is left after a refused, failed or killed save. A typical test puts bytes at Path(), opens
// a TIniFile there, reads or writes values, calls UpdateFile and compares the file's bytes, its
// mode or the folder's listing. Slots ending in _data supply rows that the slot of the same name
// fetches by column name, and the metatype declared here lets std::string travel in those columns.
// The tests share one folder, so extra files are removed again where a later listing would show
// them. Umask, file-size limit and signal handler belong to the whole process and are put back
// after use.
Q_DECLARE_METATYPE(std::string)

namespace {

// Builds a string from an explicit length, so that a NUL byte inside the literal stays part of it;
// the constructor taking just a pointer would stop there. The count must match the literal:
// "[Client]\nHost=h\n" is 9 + 7 = 16 bytes.
std::string S(const char* s, size_t n) { return std::string(s, n); }

// Drops lines that are empty or hold nothing but blanks, so a comparison does not depend on where
// a save puts its spacing. The lines that stay are not trimmed, so blanks at their ends still
// count.
QStringList NonBlankLines(const std::string& text)
{
    QStringList out;
    for (const QString& l : QString::fromStdString(text).split('\n'))
        if (!l.trimmed().isEmpty()) out << l;
    return out;
}

// Sets the process umask for the life of the object.
struct Umask {
    // umask() sets the new mask and returns the previous one, which the destructor needs. A test
    // that returns early through a failed QCOMPARE therefore restores the mask too.
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

}  // namespace

// Qt Test runs the private slots in the order of their declaration, on one object, so a file left
// at Path() by one test is still there for the next. Tests that need it absent remove it first.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void unusableFiles_data();
    void unusableFiles();
    void unreadableFilesAreKept_data();
    void unreadableFilesAreKept();
    void fileAtTheSizeLimitIsRead();
    void fifoDoesNotBlock();
    void readingNeverCreatesTheFile();
    void newFileIsPlainAndPrivate();
    void handEditedFileKeepsItsContent();
    void keyLinesKeptAsTheyStand();
    void existingFileBecomesPrivate_data();
    void existingFileBecomesPrivate();
    void symbolicLinkIsKept();
    void linksOfOtherUsersAreNotFollowed_data();
    void linksOfOtherUsersAreNotFollowed();
    void killedSaveLeavesOnlyPrivateFiles();
    void leftoversAreRemoved();
    void valueStaysOnItsLine();
    void writtenValuesReadBack_data();
    void writtenValuesReadBack();
    void unwritableFolderKeepsOldFile();
    void failedWriteLeavesNoHalfFile();
    void directoryInPlaceOfFile();

private:
    // Lives as long as the test object, so the folder and what is left in it go away after the
    // last test.
    QTemporaryDir Tmp;
    QString Path() const { return Tmp.filePath("qnlClientU.ini"); }
};

void TestIniFile::readString_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<std::string>("section");
    QTest::addColumn<std::string>("ident");
    QTest::addColumn<std::string>("expected");

    // Must equal the fallback that readString() passes as a literal; rows expecting d are those
    // where the key must not be found.
    const std::string d = "default";
    QTest::newRow("plain") << S("[Client]\nHost=h\n", 16) << S("Client", 6) << S("Host", 4) << S("h", 1);
    QTest::newRow("missing key") << std::string("[Client]\nHost=h\n") << std::string("Client")
                                 << std::string("Login") << d;
    QTest::newRow("missing section") << std::string("[Other]\nHost=h\n") << std::string("Client")
                                     << std::string("Host") << d;
    QTest::newRow("names ignore case") << std::string("[cLiEnT]\nhOsT=h\n") << std::string("CLIENT")
                                       << std::string("host") << std::string("h");
    QTest::newRow("blanks around '='") << std::string("[Client]\n  Host  =  h  \n") << std::string("Client")
                                       << std::string("Host") << std::string("h");
    // Bytes such as 0x01, tab and 0x1F go from both ends, while the blank between h and i is
    // inside the value and stays.
    QTest::newRow("control bytes trimmed")
        << std::string("[Client]\nHost=\x01\t h i \x1f\n") << std::string("Client") << std::string("Host")
        << std::string("h i");
    // A key that is present with nothing after the '=' yields an empty string; the fallback is for
    // absent keys.
    QTest::newRow("empty value is not the default")
        << std::string("[Client]\nHost=\n") << std::string("Client") << std::string("Host") << std::string();
    QTest::newRow("'=' inside the value") << std::string("[Client]\nHost=a=b\n") << std::string("Client")
                                          << std::string("Host") << std::string("a=b");
    QTest::newRow("quotes are part of the value")
        << std::string("[Client]\nHost=\"h\"\n") << std::string("Client") << std::string("Host")
        << std::string("\"h\"");
    QTest::newRow("CR LF line ends") << std::string("[Client]\r\nHost=h\r\nPort=1\r\n")
                                     << std::string("Client") << std::string("Host") << std::string("h");
    QTest::newRow("byte-order mark") << std::string("\xEF\xBB\xBF[Client]\nHost=h\n") << std::string("Client")
                                     << std::string("Host") << std::string("h");
    QTest::newRow("commented-out key")
        << std::string("[Client]\n;Host=h\n#Host=i\n") << std::string("Client") << std::string("Host") << d;
    QTest::newRow("key of another section")
        << std::string("[Client]\n[Other]\nHost=h\n") << std::string("Client") << std::string("Host") << d;
    QTest::newRow("key before any section")
        << std::string("Host=h\n[Client]\n") << std::string("Client") << std::string("Host") << d;
    QTest::newRow("no line end at the end") << std::string("[Client]\nHost=h") << std::string("Client")
                                            << std::string("Host") << std::string("h");
    // 3000 bytes go in and the first 2047 come out, so an overlong value is shortened rather than
    // refused.
    QTest::newRow("value cut at 2047")
        << "[Client]\nHost=" + std::string(3000, 'a') + "\n"
        << std::string("Client") << std::string("Host") << std::string(2047, 'a');
    // The order shows in the numbers: trimming the 3 blanks first leaves 2048 bytes, and the cut
    // drops the c. Cutting first would leave 3 blanks and 2044 b's, so just 2044 bytes after
    // trimming.
    QTest::newRow("trimmed before the cut")
        << "[Client]\nHost=   " + std::string(2047, 'b') + "c\n"
        << std::string("Client") << std::string("Host") << std::string(2047, 'b');
    // The cut at 2047 keeps the 2040 a's and 7 of the 20 blanks. These blanks are now at the end
    // and must go as well, so trimming is needed again after the cut.
    QTest::newRow("blanks left by the cut are trimmed")
        << "[Client]\nHost=" + std::string(2040, 'a') + std::string(20, ' ') + "b\n"
        << std::string("Client") << std::string("Host") << std::string(2040, 'a');
    // A file with a NUL byte is no text: nothing of it is read (unreadableFilesAreKept).
    QTest::newRow("nothing before a NUL byte")
        << S("[Client]\nHost=h\n\0Port=1\n", 24) << std::string("Client") << std::string("Host") << d;
    // The length 24 is 16 bytes of settings, the NUL and the 7 bytes of "Port=1\n". With a shorter
    // count the NUL or the second key would not reach the file.
    QTest::newRow("nothing after a NUL byte")
        << S("[Client]\nHost=h\n\0Port=1\n", 24) << std::string("Client") << std::string("Port") << d;
    QTest::newRow("binary before the section")
        << S("\xFF\xFE\x00\x01[Client]\nHost=h\n", 20) << std::string("Client") << std::string("Host") << d;
    // Without the closing bracket no section opens, so Host belongs to none and the fallback is
    // returned.
    QTest::newRow("unterminated section header")
        << std::string("[Client\nHost=h\n") << std::string("Client") << std::string("Host") << d;
    QTest::newRow("a key on two lines: the later one")
        << std::string("[Client]\nHost=a\nHost=b\n") << std::string("Client") << std::string("Host")
        << std::string("b");
    // An older version wrote IPv6 pins as "[::1]:7=...": a key, and no section begins there.
    QTest::newRow("bracketed key line is a key")
        << std::string("[TrustedKeys]\n[::1]:7=a\n") << std::string("TrustedKeys") << std::string("[::1]:7")
        << std::string("a");
    // The bracketed line has blanks around its parts and a CR LF end, and must still count as a
    // key. If it opened a section, h:1 would no longer be found under TrustedKeys.
    QTest::newRow("keys after a bracketed key line stay in their section")
        << std::string("[TrustedKeys]\n [::1]:7 = a\r\nh:1=b\n") << std::string("TrustedKeys")
        << std::string("h:1") << std::string("b");
    QTest::newRow("a section with a comment is still a section")
        << std::string("[Client] ; the connection\nHost=h\n") << std::string("Client") << std::string("Host")
        << std::string("h");
}

void TestIniFile::readString()
{
    QFETCH(std::string, content);
    QFETCH(std::string, section);
    QFETCH(std::string, ident);
    QFETCH(std::string, expected);

    WriteFile(Path(), content);
    const TIniFile ini(Path().toStdString());
    QCOMPARE(ini.ReadString(section, ident, "default"), expected);
    // Reading must leave the bytes on disk as they were, also for rows with odd line ends or
    // binary content.
    QCOMPARE(ReadFile(Path()), content);
}

void TestIniFile::readInteger_data()
{
    QTest::addColumn<std::string>("value");
    QTest::addColumn<int>("expected");

    // The value column is pasted unchanged behind "Port=", and 99 is the fallback given by
    // readInteger(). A row expecting 99 thus means the text was rejected as a whole, as with
    // "10ms", which does not give 10.
    QTest::newRow("decimal") << std::string("42") << 42;
    QTest::newRow("negative") << std::string("-7") << -7;
    QTest::newRow("plus sign") << std::string("+7") << 7;
    QTest::newRow("blanks around") << std::string("  42  ") << 42;
    // Both hexadecimal prefixes are accepted, in either letter case: 1F is 1 * 16 + 15 = 31.
    QTest::newRow("dollar hex") << std::string("$1F") << 31;
    QTest::newRow("0x hex") << std::string("0x1f") << 31;
    QTest::newRow("32-bit limit") << std::string("2147483647") << 2147483647;
    // One more than the largest int must give the fallback; wrapping around would give -2147483648
    // instead.
    QTest::newRow("beyond 32 bits") << std::string("2147483648") << 99;
    QTest::newRow("not a number") << std::string("ten") << 99;
    QTest::newRow("trailing text") << std::string("10ms") << 99;
    QTest::newRow("empty") << std::string() << 99;
    QTest::newRow("inner blank") << std::string("1 0") << 99;
}

void TestIniFile::readInteger()
{
    QFETCH(std::string, value);
    QFETCH(int, expected);

    WriteFile(Path(), "[Client]\nPort=" + value + "\n");
    const TIniFile ini(Path().toStdString());
    // The names are in lower case while the file has [Client] and Port, so integer lookups must
    // ignore case as string lookups do.
    QCOMPARE(ini.ReadInteger("client", "port", 99), expected);
    QCOMPARE(ini.ReadInteger("Client", "Missing", 99), 99);
}

// Files that read as text, however strange, give the defaults for what they lack, and the
// next save replaces them with a file that reads back.
void TestIniFile::unusableFiles_data()
{
    QTest::addColumn<std::string>("content");

    std::string noNul;
    // A fixed seed makes the same bytes on each run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 256 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the state. A zero byte would make the file count as binary and be
        // refused, so it is replaced by '[', which also scatters bracket signs for the parser to
        // stumble over.
        noNul += char(x >> 24) == '\0' ? '[' : char(x >> 24);
    }
    QTest::newRow("random bytes without NUL") << noNul;
    // 600 KiB stays below the size limit, so the parser really has to cope with a single line of
    // this length.
    QTest::newRow("one endless line") << std::string(600 * 1024, '[');
}

void TestIniFile::unusableFiles()
{
    QFETCH(std::string, content);

    WriteFile(Path(), content);
    {
        TIniFile ini(Path().toStdString());
        // An empty problem means the file was accepted as text; that is what allows the save below
        // to replace it.
        QCOMPARE(ini.Problem(), std::string());
        QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
        QCOMPARE(ini.ReadInteger("Client", "Port", 5), 5);
        ini.WriteString("Client", "Host", "h2");
        ini.UpdateFile();
    }
    // A second object has to take the value from disk, so this proves that the save worked and not
    // merely that the first object remembers it.
    const TIniFile again(Path().toStdString());
    QCOMPARE(again.ReadString("Client", "Host", "d"), std::string("h2"));
    // A rewritten file that reached past the limit would be refused at the next start, and its
    // settings lost to the program.
    QVERIFY(QFileInfo(Path()).size() < qint64(TIniFile::MaxFileSize));
}

// A file that is there but is no settings text is not read (every value is its default),
// says why, and is never replaced: a save would destroy what it holds (2.1 MB became 87
// bytes before).
void TestIniFile::unreadableFilesAreKept_data()
{
    QTest::addColumn<std::string>("content");
    // Zero leaves the file as written; a positive number is the length the file is stretched to
    // afterwards.
    QTest::addColumn<qint64>("sparseSize");
    QTest::addColumn<std::string>("problem");

    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 256 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        // Zero bytes are kept here, unlike in unusableFiles_data(). The first state is 3554416254,
        // whose top byte is 0xD3, so the file does not begin like a UTF-16 mark and the NUL reason
        // is the one expected.
        noise += char(x >> 24);
    }
    const std::string settings = "[Client]\nHost=h\nLogin=me\n";
    // Widens each ASCII character to two bytes by adding a zero: 'H' (0x48) becomes 00 48 in
    // big-endian order and 48 00 in little-endian. Mark puts the matching byte-order mark in
    // front.
    auto utf16 = [&](bool Big, bool Mark) {
        std::string out = Mark ? (Big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
        for (char c : settings) out += Big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string big = "it is larger than 1 MiB";
    const std::string nul = "it holds a NUL byte, so it is not a text file";
    const std::string wide = "it is in UTF-16, not in 8-bit text";
    // The filler makes the total exactly MaxFileSize + 1, the smallest size to be refused.
    // fileAtTheSizeLimitIsRead() covers the other side of this boundary.
    QTest::newRow("one byte over the size limit")
        << settings + std::string(TIniFile::MaxFileSize + 1 - settings.size(), ';') << qint64(0) << big;
    QTest::newRow("2.1 MB of notes") << settings + std::string(2100000, ';') << qint64(0) << big;
    // The stretched part reads as zero bytes, yet the size is the reason expected, so the size
    // decides before the content does.
    QTest::newRow("50 MiB sparse") << settings << qint64(50) * 1024 * 1024 << big;
    QTest::newRow("random bytes") << noise << qint64(0) << nul;
    QTest::newRow("NUL after the settings") << settings + std::string("\0notes", 6) << qint64(0) << nul;
    QTest::newRow("NUL first") << std::string(1, '\0') + settings << qint64(0) << nul;
    // These bytes hold zeros too, but the mark at the start gives the more exact reason. The row
    // without a mark falls back to the NUL reason.
    QTest::newRow("UTF-16 LE with mark") << utf16(false, true) << qint64(0) << wide;
    QTest::newRow("UTF-16 BE with mark") << utf16(true, true) << qint64(0) << wide;
    QTest::newRow("UTF-16 LE without mark") << utf16(false, false) << qint64(0) << nul;
}

void TestIniFile::unreadableFilesAreKept()
{
    QFETCH(std::string, content);
    QFETCH(qint64, sparseSize);
    QFETCH(std::string, problem);

    WriteFile(Path(), content);
    if (sparseSize > 0) QVERIFY(QFile::resize(Path(), sparseSize));
    const QByteArray before = QByteArray::fromStdString(ReadFile(Path()));
    QString message;
    {
        TIniFile ini(Path().toStdString());
        QCOMPARE(ini.Problem(), problem);
        QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
        QCOMPARE(ini.ReadString("Client", "Login", "d"), std::string("d"));
        // Changes a value so that the save has something to write; UpdateFile() must then throw
        // instead of replacing the file.
        ini.WriteString("Client", "Host", "h2");
        try {
            ini.UpdateFile();
        } catch (const EIniFileException& e) {
            message = e.what();
        }
    }
    // If nothing was thrown, message is still empty and this comparison fails, so the exception
    // needs no check of its own. The text joins the path with the same reason that Problem()
    // gives.
    QCOMPARE(message, "Unable to write to " + Path() + ": " + QString::fromStdString(problem));
    QVERIFY(QByteArray::fromStdString(ReadFile(Path())) == before);
    // The complete listing, hidden names included, shows that the refused save left no temporary
    // file beside the settings.
    QCOMPARE(QDir(Tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

void TestIniFile::fileAtTheSizeLimitIsRead()
{
    std::string content = "[Client]\nHost=h\n;";
    // The length is worked out before the append, so the 17 bytes already there plus the filler
    // come to exactly MaxFileSize. The filler continues a comment line, so it adds no key.
    content += std::string(TIniFile::MaxFileSize - content.size(), 'x');
    WriteFile(Path(), content);
    const TIniFile ini(Path().toStdString());
    QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("h"));
}

void TestIniFile::fifoDoesNotBlock()
{
    const QString fifo = Tmp.filePath("fifo.ini");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Opening a FIFO for reading normally waits until a writer appears. No writer comes here, so a
    // plain blocking open would hang the test on this line.
    const TIniFile ini(fifo.toStdString());
    QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
    QFile::remove(fifo);
}

void TestIniFile::readingNeverCreatesTheFile()
{
    QFile::remove(Path());
    {
        // The inner block ends the object's life before the check below, so its destructor must
        // not create the file either.
        const TIniFile ini(Path().toStdString());
        QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
    }
    QVERIFY(!QFile::exists(Path()));
}

void TestIniFile::newFileIsPlainAndPrivate()
{
    QFile::remove(Path());
    // With an empty mask nothing is taken from the mode asked for at creation, so the 0600 found
    // below must come from the save itself and not from the user's environment.
    const Umask open(0);
    TIniFile ini(Path().toStdString());
    ini.WriteString("Client", "Host", "h");
    ini.WriteInteger("Client", "Port", -5);
    ini.WriteString("Parameters", "wndMain", "1,2,3,4");
    ini.UpdateFile();
    // Compares exact bytes: no blanks around '=', sections and keys in the order written, and two
    // empty lines between sections.
    QCOMPARE(ReadFile(Path()), std::string("[Client]\nHost=h\nPort=-5\n\n\n[Parameters]\nwndMain=1,2,3,4\n"));
    QCOMPARE(ModeOf(Path()), mode_t(0600));
    QCOMPARE(QDir(Tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

void TestIniFile::handEditedFileKeepsItsContent()
{
    WriteFile(Path(), "; settings of the client\n"
                      "\n"
                      "[Foreign]\n"
                      "a = 1\n"
                      "# about b\n"
                      "b=2\n"
                      "\n"
                      "; the connection\n"
                      "[client]\n"
                      "port=1\n"
                      "; the host\n"
                      "host=old\n"
                      "Extra=keep me\n"
                      "\n"
                      "[Last]\n"
                      "z=26\n"
                      "; the end\n"
                      "# really\n");
    {
        TIniFile ini(Path().toStdString());
        // The calls come in another order than the file's sections. Values that exist are changed
        // in place, and just the new key and the new section need a place to go.
        ini.WriteString("Parameters", "wndMain", "1,2,3,4");
        ini.WriteString("Client", "Host", "new");
        ini.WriteInteger("Client", "Port", 2);
        ini.WriteString("Client", "Login", "me");
        ini.UpdateFile();
    }
    // What the save may change: "a = 1" loses its blanks, and new values go in under the spelling
    // the file already has, such as [client] and port. Login goes to the end of its section. The
    // new section comes after the last key but before the closing comments, which stay at the end
    // of the file.
    const QStringList expected{"; settings of the client",
                               "[Foreign]",
                               "a=1",
                               "# about b",
                               "b=2",
                               "; the connection",
                               "[client]",
                               "port=2",
                               "; the host",
                               "host=new",
                               "Extra=keep me",
                               "Login=me",
                               "[Last]",
                               "z=26",
                               "[Parameters]",
                               "wndMain=1,2,3,4",
                               "; the end",
                               "# really"};
    QCOMPARE(NonBlankLines(ReadFile(Path())), expected);

    // A second save changes nothing more.
    const std::string once = ReadFile(Path());
    {
        TIniFile ini(Path().toStdString());
        ini.WriteString("Client", "Host", "new");
        ini.UpdateFile();
    }
    // This compares the full bytes, blank lines included, so repeated saves must not let the
    // spacing grow.
    QCOMPARE(ReadFile(Path()), once);
}

// Lines the parser would merge or take for sections stay as they stand through a save: a key on
// two lines (until it is written, which leaves one), a bracketed key line (until it is deleted).
void TestIniFile::keyLinesKeptAsTheyStand()
{
    WriteFile(Path(), "[TrustedKeys]\n[::1]:7=a\nh:1=x\nh:1=y\n[Client]\nHost=z\n");
    {
        TIniFile ini(Path().toStdString());
        using Lines = std::vector<std::pair<std::string, std::string>>;
        // ReadSection returns the pairs in file order and does not merge the repeated h:1, so a
        // caller sees both values.
        QCOMPARE(ini.ReadSection("TrustedKeys"), (Lines{{"[::1]:7", "a"}, {"h:1", "x"}, {"h:1", "y"}}));
        QCOMPARE(ini.ReadString("Client", "Host", ""), std::string("z"));
        ini.WriteString("TrustedKeys", "n:2", "p");
        ini.UpdateFile();
    }
    QCOMPARE(NonBlankLines(ReadFile(Path())),
             (QStringList{"[TrustedKeys]", "[::1]:7=a", "h:1=x", "h:1=y", "n:2=p", "[Client]", "Host=z"}));
    {
        TIniFile ini(Path().toStdString());
        // The first call finds the key and returns true; the second returns false because the key
        // is already gone from the object, before any save.
        QVERIFY(ini.DeleteKey("TrustedKeys", "[::1]:7"));
        QVERIFY(!ini.DeleteKey("TrustedKeys", "[::1]:7"));
        ini.WriteString("TrustedKeys", "::1#7", "a");
        // Writing H:1 matches both h:1 lines regardless of case. The first keeps its place and
        // spelling and gets the value w, the second disappears, and the new key ::1#7 goes behind
        // n:2.
        ini.WriteString("TrustedKeys", "H:1", "w");
        ini.UpdateFile();
    }
    QCOMPARE(NonBlankLines(ReadFile(Path())),
             (QStringList{"[TrustedKeys]", "h:1=w", "n:2=p", "::1#7=a", "[Client]", "Host=z"}));
}

// The file holds the scrambled password, which the program can unscramble: after a save
// only its owner may read it, whatever its mode was.
void TestIniFile::existingFileBecomesPrivate_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("0644") << 0644 << 0600;
    QTest::newRow("0640") << 0640 << 0600;
    QTest::newRow("0666") << 0666 << 0600;
    QTest::newRow("0600") << 0600 << 0600;
    // The owner's bits are kept and those of group and others cleared, as if masked with 0700:
    // 0644 becomes 0600, while 0700 stays 0700. A fixed 0600 would fail this row.
    QTest::newRow("0700") << 0700 << 0700;
    QTest::newRow("0604") << 0604 << 0600;
}

void TestIniFile::existingFileBecomesPrivate()
{
    QFETCH(int, before);
    QFETCH(int, after);
    const Umask open(0);
    WriteFile(Path(), "[Client]\nHost=h\n");
    // Sets the starting mode explicitly, since the mode a file is created with depends on the
    // creating call and the umask.
    QCOMPARE(::chmod(Path().toLocal8Bit().constData(), mode_t(before)), 0);
    TIniFile ini(Path().toStdString());
    ini.WriteString("Client", "Host", "i");
    ini.UpdateFile();
    QCOMPARE(ModeOf(Path()), mode_t(after));
    QFile::remove(Path());
}

void TestIniFile::symbolicLinkIsKept()
{
    const QString real = Tmp.filePath("real.ini");
    const QString link = Tmp.filePath("link.ini");
    WriteFile(real, "[Client]\nHost=h\n");
    QVERIFY(QFile::link(real, link));
    TIniFile ini(link.toStdString());
    ini.WriteString("Client", "Host", "i");
    ini.UpdateFile();
    // A save that renamed its new file over the link's own name would leave a plain file here and
    // the old text in real.ini. The new content has to arrive at the target instead.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadFile(real), std::string("[Client]\nHost=i\n"));
    QFile::remove(link);
    QFile::remove(real);
}

// Another user who can write the folder plants the settings file as a link: to his own
// file (the save would hand him the password), or to a file of the victim's that he wants
// rewritten. Neither is read nor written through; the problem names the reason. Links
// that are the user's own, to his own file, are followed (symbolicLinkIsKept).
void TestIniFile::linksOfOtherUsersAreNotFollowed_data()
{
    QTest::addColumn<bool>("linkIsOthers");
    QTest::addColumn<bool>("targetIsOthers");
    QTest::addColumn<bool>("throughOthersLink");  // own link -> other's link -> own file
    QTest::addColumn<std::string>("problem");
    const std::string othersLink = "it is a symbolic link that belongs to another user";
    const std::string othersFile = "it is a symbolic link to a file of another user";
    // Both the link and the file belong to the other user, and the link is the reason reported.
    QTest::newRow("other's link to his file") << true << true << false << othersLink;
    QTest::newRow("other's link to my file") << true << false << false << othersLink;
    QTest::newRow("my link to other's file") << false << true << false << othersFile;
    QTest::newRow("my link through other's link") << false << false << true << othersLink;
}

void TestIniFile::linksOfOtherUsersAreNotFollowed()
{
    QFETCH(bool, linkIsOthers);
    QFETCH(bool, targetIsOthers);
    QFETCH(bool, throughOthersLink);
    QFETCH(std::string, problem);
    OtherUser other;
    QString why;
    // Giving files to another user needs rights that an ordinary account lacks. The skip comes
    // before any file of this row is created, so nothing has to be cleaned up.
    if (!GetOtherUser(other, why)) QSKIP(qPrintable(why));

    const QString target = Tmp.filePath("target.ini");
    const QString middle = Tmp.filePath("middle.ini");
    const std::string content = "[Client]\nHost=target.host\nPassword=0A0B\n";
    WriteFile(target, content);
    // The file stays readable whoever owns it, so a refusal comes from the ownership and not from
    // a failed open.
    QCOMPARE(::chmod(target.toLocal8Bit().constData(), 0644), 0);
    if (targetIsOthers) QCOMPARE(::lchown(target.toLocal8Bit().constData(), other.Uid, other.Gid), 0);
    // Builds the chain Path() to middle.ini to target.ini, with just the middle link owned by the
    // other user. Looking at the first link and the final file alone would miss it.
    if (throughOthersLink) {
        QVERIFY(QFile::link(target, middle));
        QCOMPARE(::lchown(middle.toLocal8Bit().constData(), other.Uid, other.Gid), 0);
        QVERIFY(QFile::link(middle, Path()));
    } else {
        QVERIFY(QFile::link(target, Path()));
    }
    // lchown changes the link itself, where chown would follow it and change the owner of the
    // target.
    if (linkIsOthers) QCOMPARE(::lchown(Path().toLocal8Bit().constData(), other.Uid, other.Gid), 0);

    QString message;
    {
        TIniFile ini(Path().toStdString());
        QCOMPARE(ini.Problem(), problem);
        QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
        ini.WriteString("Client", "Password", "1234");
        try {
            ini.UpdateFile();
        } catch (const EIniFileException& e) {
            message = e.what();
        }
    }
    QCOMPARE(message, "Unable to write to " + Path() + ": " + QString::fromStdString(problem));
    QVERIFY(QFileInfo(Path()).isSymLink());
    // The target must keep its bytes and its mode, which shows that the new password was not
    // written through the link.
    QCOMPARE(ReadFile(target), content);
    QCOMPARE(ModeOf(target), mode_t(0644));
    QFile::remove(Path());
    QFile::remove(middle);
    QFile::remove(target);
}

// A save killed half-way leaves its temporary file behind; it must never be readable to
// others (it was mode 644 with the password line, 20 of 20 kills). Saves of a large file of
// mode 644 are killed at random moments until some leftovers are there.
void TestIniFile::killedSaveLeavesOnlyPrivateFiles()
{
    // Under this usual mask a file created with the common mode 0666 ends up as 0644, so a
    // temporary file is private only if the save asks for that.
    const Umask open(022);
    // 900 KiB make the write long enough for a kill to land in it, and still leave the file under
    // the size limit, beyond which no save would happen.
    const std::string big = "[Notes]\nn=" + std::string(900 * 1024, 'x') + "\n";
    WriteFile(Path(), big + "[Client]\nPassword=0A0B0C\n");
    // How long one save takes here (slow machines, sanitizers): the kills land within a few.
    QElapsedTimer clock;
    clock.start();
    {
        TIniFile ini(Path().toStdString());
        ini.WriteString("Client", "Login", "me");
        ini.UpdateFile();
    }
    // Nanoseconds divided by 1000 give microseconds. The lower bound of 1000 keeps the remainder
    // taken below from dividing by zero when a save is very quick.
    const qint64 saveUs = qMax<qint64>(1000, clock.nsecsElapsed() / 1000);
    // The timed save has made the file private, so its mode is opened up again before the kills
    // begin.
    QCOMPARE(::chmod(Path().toLocal8Bit().constData(), 0644), 0);
    int leftovers = 0;
    uint32_t x = 99;
    for (int round = 0; round < 60 && leftovers < 5; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child saves over and over until it is killed. A failed save ends it with
            // _exit(2), which skips the exit handlers copied from the parent, and WIFSIGNALED
            // below then fails the test.
            for (;;) {
                TIniFile ini(Path().toStdString());
                ini.WriteString("Client", "Login", "me");
                try {
                    ini.UpdateFile();
                } catch (...) {
                    ::_exit(2);
                }
            }
        }
        // The wait is one save time plus a random part below three more: with saveUs at 1000 it
        // lies between 1000 and 3999 microseconds. The random number has 16 bits, so on slow
        // machines the extra part stays at 65535 or less.
        x = x * 1103515245u + 12345u;
        ::usleep(useconds_t(saveUs + qint64(x >> 16) % (3 * saveUs)));
        ::kill(child, SIGKILL);
        // The child is waited for before the folder is listed, so it can no longer create or
        // rename files during the checks.
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        const QStringList left =
            QDir(Tmp.path()).entryList({".qnlClientU.ini.*"}, QDir::Files | QDir::Hidden);
        for (const QString& name : left) {
            QCOMPARE(ModeOf(Tmp.filePath(name)), mode_t(0600));
            // Removing each leftover once checked keeps the next round from counting it again.
            QFile::remove(Tmp.filePath(name));
            ++leftovers;
        }
    }
    // Without a single leftover no mode was checked, so the test reports a skip instead of a pass.
    if (leftovers == 0) QSKIP("no kill came during a save on this machine");
    qInfo("%d leftovers, each of mode 0600 (one save: %lld us)", leftovers, saveUs);
    QFile::remove(Path());
}

// At start the program removes what killed saves left: only files named like its own
// temporary files, plain, of this user, older than a minute.
void TestIniFile::leftoversAreRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("qnlClientU.ini");
    // Creates a file of a given age and returns its path, or an empty string on failure. An empty
    // path shows up later, as a wrong count of removed files or as a kept file that does not
    // exist.
    auto make = [&](const QString& Name, int AgeSeconds) -> QString {
        const QString p = dir.filePath(Name);
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write("Password=0A0B\n") != 14) return {};
        f.close();
        // The times are set after the close, because a write still buffered until then would make
        // the file look new again.
        const time_t t = ::time(nullptr) - AgeSeconds;
        const utimbuf times{t, t};
        if (::utime(p.toLocal8Bit().constData(), &times) != 0) return {};
        return p;
    };
    WriteFile(path, "[Client]\n");
    const QString old = make(".qnlClientU.ini.Ab3xYz", 120);
    // 61 seconds is just past the limit of a minute, and the digits show that the six characters
    // at the end need not be letters.
    const QString old2 = make(".qnlClientU.ini.000000", 61);
    const QString fresh = make(".qnlClientU.ini.Qq7Rr8", 5);  // a save of another instance
    // This and the next names each break one rule: three characters instead of six, another base
    // name, no leading dot, a '-' in the suffix. The folder and the link have fitting names but
    // are not plain files.
    const QString shortName = make(".qnlClientU.ini.abc", 120);
    const QString otherFile = make(".other.ini.Ab3xYz", 120);
    const QString noDot = make("qnlClientU.ini.Ab3xYz", 120);
    const QString oddChar = make(".qnlClientU.ini.Ab3-Yz", 120);
    const QString folder = dir.filePath(".qnlClientU.ini.Folder");
    QVERIFY(QDir().mkpath(folder));
    const QString link = dir.filePath(".qnlClientU.ini.LinkAb");
    QVERIFY(QFile::link(otherFile, link));

    QString others;
    OtherUser other;
    QString why;
    if (GetOtherUser(other, why)) {
        others = make(".qnlClientU.ini.Other1", 120);
        QCOMPARE(::lchown(others.toLocal8Bit().constData(), other.Uid, other.Gid), 0);
    }

    // Just old and old2 qualify. The count also catches the removal of something that is not
    // checked by name below.
    QCOMPARE(TIniFile::RemoveLeftovers(path.toStdString()), 2);
    QVERIFY(!QFile::exists(old));
    QVERIFY(!QFile::exists(old2));
    for (const QString& kept : {fresh, shortName, otherFile, noDot, oddChar, folder, path})
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
    QVERIFY(QFileInfo(link).isSymLink());
    if (!others.isEmpty()) QVERIFY(QFile::exists(others));

    // Through an own link, the leftovers beside the file it points to go too.
    const QString sub = dir.filePath("real");
    QVERIFY(QDir().mkpath(sub));
    WriteFile(sub + "/settings.ini", "[Client]\n");
    const QString linked = dir.filePath("linked.ini");
    QVERIFY(QFile::link(sub + "/settings.ini", linked));
    // The name starts with a folder, so the file lands beside the link's target and carries the
    // target's base name, settings.ini, not the link's.
    const QString besideTarget = make("real/.settings.ini.Zz9Zz9", 120);
    QCOMPARE(TIniFile::RemoveLeftovers(linked.toStdString()), 1);
    QVERIFY(!QFile::exists(besideTarget));
    // Comes last, so the other checks have already run when the missing part is reported as a
    // skip.
    if (others.isEmpty()) QSKIP(qPrintable("another user's leftover not tried: " + why));
}

void TestIniFile::valueStaysOnItsLine()
{
    QFile::remove(Path());
    {
        TIniFile ini(Path().toStdString());
        // The 29 bytes contain CR, LF, another LF and a NUL. Each becomes one blank, hence the two
        // blanks after "me". Written raw, the line ends would start a second [Client] section with
        // a Host of its own.
        ini.WriteString("Client", "Login", S("me\r\n[Client]\nHost=elsewhere\0x", 29));
        ini.UpdateFile();
    }
    const TIniFile ini(Path().toStdString());
    QCOMPARE(ini.ReadString("Client", "Login", "d"), std::string("me  [Client] Host=elsewhere x"));
    QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
}

void TestIniFile::writtenValuesReadBack_data()
{
    QTest::addColumn<std::string>("value");
    QTest::addColumn<std::string>("readBack");

    QTest::newRow("text") << std::string("name") << std::string("name");
    QTest::newRow("empty") << std::string() << std::string();
    QTest::newRow("blanks are trimmed on reading") << std::string("  x  ") << std::string("x");
    QTest::newRow("comment sign") << std::string(";x") << std::string(";x");
    QTest::newRow("section sign") << std::string("[x]") << std::string("[x]");
    QTest::newRow("equals sign") << std::string("a=b") << std::string("a=b");
    // These bytes are not valid UTF-8, so they come back unchanged only if values are handled as
    // bytes and not converted as text.
    QTest::newRow("bytes above 127") << std::string("\xE4\xF6\xFC") << std::string("\xE4\xF6\xFC");
    // The shortening to 2047 bytes shows when the value is read back, as in the rows for
    // readString().
    QTest::newRow("long") << std::string(3000, 'l') << std::string(2047, 'l');
}

void TestIniFile::writtenValuesReadBack()
{
    QFETCH(std::string, value);
    QFETCH(std::string, readBack);

    QFile::remove(Path());
    {
        TIniFile ini(Path().toStdString());
        ini.WriteString("Client", "Login", value);
        // The smallest int is written as a subtraction because 2147483648 does not fit an int, and
        // the minus sign is applied only after the literal has its type.
        ini.WriteInteger("Client", "Port", -2147483647 - 1);
        ini.UpdateFile();
    }
    const TIniFile ini(Path().toStdString());
    QCOMPARE(ini.ReadString("Client", "Login", "d"), readBack);
    QCOMPARE(ini.ReadInteger("Client", "Port", 0), -2147483647 - 1);
}

void TestIniFile::unwritableFolderKeepsOldFile()
{
    const std::string old = "[Client]\nHost=old\n";
    WriteFile(Path(), old);
    // The file itself stays writable, so an overwrite in place would succeed. The save has to fail
    // because it needs to create a new file in the folder.
    QVERIFY(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner));

    QString message;
    bool threw = false;
    QString why;
    const bool ran = RunWithUnwritableFolder(
        Tmp.path(),
        [&] {
            TIniFile ini(Path().toStdString());
            ini.WriteString("Client", "Host", "new");
            try {
                ini.UpdateFile();
            } catch (const EIniFileException& e) {
                threw = true;
                message = e.what();
            }
        },
        &why);
    // When the folder could not be made unwritable, threw and message say nothing about the save,
    // so the test stops here.
    if (!ran) QSKIP(qPrintable("cannot make a folder unwritable here: " + why));

    QVERIFY(threw);
    // No reason follows the path, unlike in unreadableFilesAreKept(), because the file itself was
    // read without a problem.
    QCOMPARE(message, "Unable to write to " + Path());
    QCOMPARE(ReadFile(Path()), old);
    QCOMPARE(QDir(Tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

// The file-size limit of the process stops the write half-way, as a full disk would.
void TestIniFile::failedWriteLeavesNoHalfFile()
{
    const std::string old = "[Client]\nHost=old\n";
    WriteFile(Path(), old);

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone; the hard limit stays, so the old value can be set again without
    // special rights. The old file's 18 bytes fit into 64, the new value of 1000 bytes does not.
    small.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);

    QString message;
    {
        TIniFile ini(Path().toStdString());
        ini.WriteString("Client", "Host", std::string(1000, 'n'));
        try {
            ini.UpdateFile();
        } catch (const EIniFileException& e) {
            message = e.what();
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the comparisons, since a failing QCOMPARE returns at
    // once and would leave them in force for the following tests.
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(message, "Unable to write to " + Path());
    QCOMPARE(ReadFile(Path()), old);
    QCOMPARE(QDir(Tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

void TestIniFile::directoryInPlaceOfFile()
{
    const QString dir = Tmp.filePath("dir.ini");
    QVERIFY(QDir().mkpath(dir));
    TIniFile ini(dir.toStdString());
    QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
    ini.WriteString("Client", "Host", "h");
    QVERIFY_THROWS_EXCEPTION(EIniFileException, ini.UpdateFile());
    QVERIFY(QFileInfo(dir).isDir());
    // rmdir removes an empty directory and nothing else, so this also shows that the failed save
    // left no file inside.
    QVERIFY(QDir().rmdir(dir));
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_IniFile.moc"
