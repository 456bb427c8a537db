/*
 * Checks how TIniFile reads and saves settings, working on real files in one temporary folder. The
 * reading tests write raw bytes and ask ReadString or ReadInteger for a key; the saving tests call
 * WriteString or WriteInteger, then UpdateFile, and look at the raw bytes or read them back
 * through a new TIniFile. Because the folder is shared, a test first puts the file it works on
 * into a known state. Some tests change state of the whole process, such as the umask or the
 * file-size limit, and put it back before they end.
 */
#include "IniFile.h"
#include "UnwritableFolder.h"

#include <QtTest>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes std::string known to Qt's meta-type system, through which addColumn and QFETCH handle the
// type of a table column.
Q_DECLARE_METATYPE(std::string)

namespace {

// Takes the length explicitly so that a NUL byte inside the literal does not end the string. The
// count leaves out only the closing NUL: the rows below with a NUL before Port=1 have 16 bytes,
// the NUL and 7 more, so 24.
std::string S(const char* s, size_t n) { return std::string(s, n); }

// A failed check returns from this helper only: the test is marked as failed, but its caller goes
// on. Truncating keeps the mode of an existing file, so a test that looks at the mode of a new
// file must remove the old one first.
void WriteFile(const QString& path, const std::string& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content.data(), qint64(content.size())), qint64(content.size()));
}

// The text "<missing>" lets a comparison tell a file that cannot be opened from an empty one.
std::string ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

// Kept lines are not trimmed, so a test can ignore where blank lines stand and still notice stray
// blanks inside a line.
QStringList NonBlankLines(const std::string& text)
{
    QStringList out;
    for (const QString& l : QString::fromStdString(text).split('\n'))
        if (!l.trimmed().isEmpty()) out << l;
    return out;
}

// Drops the file-type bits and keeps the permission, set-id and sticky bits. A failed stat gives
// 0, which equals neither mode the tests expect (0600 and 0640).
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets the process umask for the life of the object.
struct Umask {
    // The umask call returns the mask it replaces. The destructor puts that one back even when a
    // failed check leaves the test early.
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// a table, and the slot of the same name without the ending then runs once for each row.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void unusableFiles_data();
    void unusableFiles();
    void fileAtTheSizeLimitIsRead();
    void fifoDoesNotBlock();
    void readingNeverCreatesTheFile();
    void newFileIsPlainAndPrivate();
    void handEditedFileKeepsItsContent();
    void existingModeIsKept();
    void symbolicLinkIsKept();
    void valueStaysOnItsLine();
    void writtenValuesReadBack_data();
    void writtenValuesReadBack();
    void unwritableFolderKeepsOldFile();
    void failedWriteLeavesNoHalfFile();
    void directoryInPlaceOfFile();

private:
    // Lives as long as the test object, so files left by one test are still there for the next.
    // Tests that list the folder rely on the earlier ones having removed their extra files, such
    // as real.ini and link.ini.
    QTemporaryDir Tmp;
    QString Path() const { return Tmp.filePath("qnlClientU.ini"); }
};

void TestIniFile::readString_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<std::string>("section");
    QTest::addColumn<std::string>("ident");
    QTest::addColumn<std::string>("expected");

    // Must stay the same text as the default that readString() passes; a row that expects it says
    // that the key is not found.
    const std::string d = "default";
    QTest::newRow("plain") << S("[Client]\nHost=h\n", 16) << S("Client", 6) << S("Host", 4) << S("h", 1);
    QTest::newRow("missing key") << std::string("[Client]\nHost=h\n") << std::string("Client")
                                 << std::string("Login") << d;
    QTest::newRow("missing section") << std::string("[Other]\nHost=h\n") << std::string("Client")
                                     << std::string("Host") << d;
    QTest::newRow("names ignore case") << std::string("[cLiEnT]\nhOsT=h\n") << std::string("CLIENT")
                                       << std::string("host") << std::string("h");
    QTest::newRow("blanks around '='") << std::string("[Client]\n  Host  =  h  \n")
                                       << std::string("Client") << std::string("Host") << std::string("h");
    QTest::newRow("control bytes trimmed") << std::string("[Client]\nHost=\x01\t h i \x1f\n")
                                           << std::string("Client") << std::string("Host")
                                           << std::string("h i");
    // A key that is present without a value counts as found, so the caller gets the empty string.
    QTest::newRow("empty value is not the default") << std::string("[Client]\nHost=\n")
                                                    << std::string("Client") << std::string("Host")
                                                    << std::string();
    QTest::newRow("'=' inside the value") << std::string("[Client]\nHost=a=b\n") << std::string("Client")
                                          << std::string("Host") << std::string("a=b");
    QTest::newRow("quotes are part of the value") << std::string("[Client]\nHost=\"h\"\n")
                                                  << std::string("Client") << std::string("Host")
                                                  << std::string("\"h\"");
    QTest::newRow("CR LF line ends") << std::string("[Client]\r\nHost=h\r\nPort=1\r\n")
                                     << std::string("Client") << std::string("Host") << std::string("h");
    QTest::newRow("byte-order mark") << std::string("\xEF\xBB\xBF[Client]\nHost=h\n")
                                     << std::string("Client") << std::string("Host") << std::string("h");
    QTest::newRow("commented-out key") << std::string("[Client]\n;Host=h\n#Host=i\n")
                                       << std::string("Client") << std::string("Host") << d;
    QTest::newRow("key of another section") << std::string("[Client]\n[Other]\nHost=h\n")
                                            << std::string("Client") << std::string("Host") << d;
    QTest::newRow("key before any section") << std::string("Host=h\n[Client]\n")
                                            << std::string("Client") << std::string("Host") << d;
    QTest::newRow("no line end at the end") << std::string("[Client]\nHost=h")
                                            << std::string("Client") << std::string("Host")
                                            << std::string("h");
    // A value is at most 2047 bytes long; the rest is dropped without an error.
    QTest::newRow("value cut at 2047") << "[Client]\nHost=" + std::string(3000, 'a') + "\n"
                                       << std::string("Client") << std::string("Host")
                                       << std::string(2047, 'a');
    // Shows the order of the steps. Cutting first would keep 3 blanks and 2044 letters, and
    // trimming would then leave 2044 instead of 2047.
    QTest::newRow("trimmed before the cut") << "[Client]\nHost=   " + std::string(2047, 'b') + "c\n"
                                            << std::string("Client") << std::string("Host")
                                            << std::string(2047, 'b');
    // The cut at 2047 keeps the 2040 letters and 7 of the 20 blanks, so the end has to be trimmed
    // again after the cut.
    QTest::newRow("blanks left by the cut are trimmed")
        << "[Client]\nHost=" + std::string(2040, 'a') + std::string(20, ' ') + "b\n"
        << std::string("Client") << std::string("Host") << std::string(2040, 'a');
    QTest::newRow("read up to a NUL byte") << S("[Client]\nHost=h\n\0Port=1\n", 24)
                                           << std::string("Client") << std::string("Host")
                                           << std::string("h");
    QTest::newRow("nothing after a NUL byte") << S("[Client]\nHost=h\n\0Port=1\n", 24)
                                              << std::string("Client") << std::string("Port") << d;
    // The NUL is the third byte, ahead of the section header, so reading ends before any section
    // is seen.
    QTest::newRow("binary before the section") << S("\xFF\xFE\x00\x01[Client]\nHost=h\n", 20)
                                               << std::string("Client") << std::string("Host") << d;
    // Without the closing bracket the line opens no section, and Host then belongs to none.
    QTest::newRow("unterminated section header") << std::string("[Client\nHost=h\n")
                                                 << std::string("Client") << std::string("Host") << d;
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
    // Reading must leave the file as it was, byte for byte, even where its content is odd.
    QCOMPARE(ReadFile(Path()), content);
}

// No row holds a valid number equal to 99, the default passed by readInteger(), so an expected 99
// means that the text was refused.
void TestIniFile::readInteger_data()
{
    QTest::addColumn<std::string>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << std::string("42") << 42;
    QTest::newRow("negative") << std::string("-7") << -7;
    QTest::newRow("plus sign") << std::string("+7") << 7;
    QTest::newRow("blanks around") << std::string("  42  ") << 42;
    // Both hex prefixes are accepted, with digits in either case: 1F is 1 * 16 + 15 = 31.
    QTest::newRow("dollar hex") << std::string("$1F") << 31;
    QTest::newRow("0x hex") << std::string("0x1f") << 31;
    QTest::newRow("32-bit limit") << std::string("2147483647") << 2147483647;
    // One more than the largest 32-bit value gives the default; it does not wrap to a negative
    // number.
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
    // Section and key are in lower case on purpose, while the file has Client and Port: integers
    // are looked up without regard to case too.
    QCOMPARE(ini.ReadInteger("client", "port", 99), expected);
    QCOMPARE(ini.ReadInteger("Client", "Missing", 99), 99);
}

// Files that cannot be read as settings give the defaults, and the next save replaces them
// with a file that reads back.
void TestIniFile::unusableFiles_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<qint64>("sparseSize");

    std::string noise;
    // A fixed start value gives the same noise on every run, so a failure can be repeated. The
    // unsigned product wraps at 32 bits, and the top 8 bits of each step become one byte.
    uint32_t x = 12345;
    for (int i = 0; i < 256 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        noise += char(x >> 24);
    }
    // Since reading ends at a NUL byte, the plain noise may be read only in part. Without NUL
    // bytes the parser has to get through all of it.
    std::string noNul = noise;
    for (char& c : noNul)
        if (c == '\0') c = '[';
    QTest::newRow("random bytes") << noise << qint64(0);
    QTest::newRow("random bytes without NUL") << noNul << qint64(0);
    QTest::newRow("one endless line") << std::string(600 * 1024, '[') << qint64(0);
    // The file begins with a valid Host=h, yet the test expects the default: a file over the limit
    // is not read in part.
    QTest::newRow("over the size limit")
        << "[Client]\nHost=h\n" + std::string(TIniFile::MaxFileSize, ';') << qint64(0);
    QTest::newRow("50 MiB") << std::string("[Client]\nHost=h\n") << qint64(50) * 1024 * 1024;
}

void TestIniFile::unusableFiles()
{
    QFETCH(std::string, content);
    QFETCH(qint64, sparseSize);

    WriteFile(Path(), content);
    // Growing the file this way adds zero bytes without writing 50 MiB from memory.
    if (sparseSize > 0) QVERIFY(QFile::resize(Path(), sparseSize));
    {
        // The same object reads the bad file and then saves, so the save starts from whatever the
        // failed read left in it.
        TIniFile ini(Path().toStdString());
        QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
        QCOMPARE(ini.ReadInteger("Client", "Port", 5), 5);
        ini.WriteString("Client", "Host", "h2");
        ini.UpdateFile();
    }
    const TIniFile again(Path().toStdString());
    QCOMPARE(again.ReadString("Client", "Host", "d"), std::string("h2"));
    // For the row over the size limit this shows that the old bulk was not carried into the new
    // file.
    QVERIFY(QFileInfo(Path()).size() < qint64(TIniFile::MaxFileSize));
}

void TestIniFile::fileAtTheSizeLimitIsRead()
{
    std::string content = "[Client]\nHost=h\n;";
    // The size is taken before the filler is added, so the file ends up exactly MaxFileSize bytes
    // long, the largest that is still read. The filler belongs to a comment line.
    content += std::string(TIniFile::MaxFileSize - content.size(), 'x');
    WriteFile(Path(), content);
    const TIniFile ini(Path().toStdString());
    QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("h"));
}

void TestIniFile::fifoDoesNotBlock()
{
    const QString fifo = Tmp.filePath("fifo.ini");
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a plain
    // blocking open would hang the test.
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const TIniFile ini(fifo.toStdString());
    QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
    QFile::remove(fifo);
}

void TestIniFile::readingNeverCreatesTheFile()
{
    QFile::remove(Path());
    {
        // The inner block ends the object before the check, so its destructor is covered as well.
        const TIniFile ini(Path().toStdString());
        QCOMPARE(ini.ReadString("Client", "Host", "d"), std::string("d"));
    }
    QVERIFY(!QFile::exists(Path()));
}

void TestIniFile::newFileIsPlainAndPrivate()
{
    QFile::remove(Path());
    // With an empty umask nothing is masked out, so the mode 0600 checked below must come from the
    // save itself.
    const Umask open(0);
    TIniFile ini(Path().toStdString());
    ini.WriteString("Client", "Host", "h");
    ini.WriteInteger("Client", "Port", -5);
    ini.WriteString("Parameters", "wndMain", "1,2,3,4");
    ini.UpdateFile();
    // The exact bytes matter here: keys in the order written, and two empty lines between the
    // sections.
    QCOMPARE(ReadFile(Path()), std::string("[Client]\nHost=h\nPort=-5\n\n\n[Parameters]\nwndMain=1,2,3,4\n"));
    QCOMPARE(ModeOf(Path()), mode_t(0600));
    // Hidden files are listed too, so a temporary file left behind by the save would show up.
    QCOMPARE(QDir(Tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

void TestIniFile::handEditedFileKeepsItsContent()
{
    WriteFile(Path(),
              "; settings of the client\n"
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
        ini.WriteString("Parameters", "wndMain", "1,2,3,4");
        ini.WriteString("Client", "Host", "new");
        ini.WriteInteger("Client", "Port", 2);
        ini.WriteString("Client", "Login", "me");
        ini.UpdateFile();
    }
    // Existing names keep their case ([client], port, host) though the writes used other capitals.
    // The new key Login goes to the end of its section, and the new section goes before the
    // comments that close the file. Blanks around '=' are lost: "a = 1" becomes "a=1".
    const QStringList expected{
        "; settings of the client", "[Foreign]", "a=1", "# about b", "b=2", "; the connection",
        "[client]", "port=2", "; the host", "host=new", "Extra=keep me", "Login=me",
        "[Last]", "z=26", "[Parameters]", "wndMain=1,2,3,4", "; the end", "# really"};
    QCOMPARE(NonBlankLines(ReadFile(Path())), expected);

    // A second save changes nothing more.
    const std::string once = ReadFile(Path());
    {
        TIniFile ini(Path().toStdString());
        ini.WriteString("Client", "Host", "new");
        ini.UpdateFile();
    }
    QCOMPARE(ReadFile(Path()), once);
}

void TestIniFile::existingModeIsKept()
{
    WriteFile(Path(), "[Client]\nHost=h\n");
    QVERIFY(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    TIniFile ini(Path().toStdString());
    ini.WriteString("Client", "Host", "i");
    ini.UpdateFile();
    QCOMPARE(ModeOf(Path()), mode_t(0640));
    QFile::remove(Path());
}

void TestIniFile::symbolicLinkIsKept()
{
    const QString real = Tmp.filePath("real.ini");
    const QString link = Tmp.filePath("link.ini");
    WriteFile(real, "[Client]\nHost=h\n");
    // Renaming a new file over the link would turn it into a plain file and leave real.ini with
    // the old text; the checks below rule out both.
    QVERIFY(QFile::link(real, link));
    TIniFile ini(link.toStdString());
    ini.WriteString("Client", "Host", "i");
    ini.UpdateFile();
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadFile(real), std::string("[Client]\nHost=i\n"));
    QFile::remove(link);
    QFile::remove(real);
}

void TestIniFile::valueStaysOnItsLine()
{
    QFile::remove(Path());
    {
        TIniFile ini(Path().toStdString());
        // The value tries to open a section and set Host. Each CR, LF and NUL is turned into one
        // blank, so CR LF gives two, and all of it stays on the Login line.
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
    QTest::newRow("bytes above 127") << std::string("\xE4\xF6\xFC") << std::string("\xE4\xF6\xFC");
    // Longer than a value may be on reading, so only the first 2047 bytes come back.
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
        // The smallest 32-bit integer, written as a difference because 2147483648 alone does not
        // fit an int.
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
    // The owner may write the file itself, so its mode is not what makes the save fail.
    QVERIFY(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner));

    QString message;
    bool threw = false;
    QString why;
    // The outcome is only recorded inside the lambda and checked afterwards: a failed check in
    // there would leave just the lambda, and nothing can be judged if the folder could not be made
    // unwritable.
    const bool ran = RunWithUnwritableFolder(Tmp.path(), [&] {
        TIniFile ini(Path().toStdString());
        ini.WriteString("Client", "Host", "new");
        try {
            ini.UpdateFile();
        } catch (const EIniFileException& e) {
            threw = true;
            message = e.what();
        }
    }, &why);
    if (!ran) QSKIP(qPrintable("cannot make a folder unwritable here: " + why));

    QVERIFY(threw);
    QCOMPARE(message, "Unable to write to " + Path());
    QCOMPARE(ReadFile(Path()), old);
    QCOMPARE(QDir(Tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

// The file-size limit of the process stops the write half-way, as a full disk would.
void TestIniFile::failedWriteLeavesNoHalfFile()
{
    const std::string old = "[Client]\nHost=old\n";
    WriteFile(Path(), old);

    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit fails
    // with an error that UpdateFile can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The old file of 18 bytes fits into 64, the new one with its value of 1000 bytes does not.
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    small.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // Compared only after limit and handler are restored, because a failed check returns at once
    // and would leave them changed for the later tests. It stays empty if nothing is thrown, and
    // then the comparison fails.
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
    // Removing a directory this way works only if it is empty, so this also shows that the failed
    // save left nothing inside it.
    QVERIFY(QDir().rmdir(dir));
}

// Creates a QCoreApplication only, so these tests run without a display.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_IniFile.moc"
