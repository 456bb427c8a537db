// SPDX-License-Identifier: MIT
// The conversation log on its own, in a folder of the test: the names it makes safe, the
// escapes of its lines, the modes of what it makes and the links it refuses. (A full disk: the
// window's test, on a small tmpfs.)
#include "TestFiles.h"
#include "qnConversationLog.h"
#include "qnWallClock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void SetWallClock(const QDateTime& Local)
{
    const qnWallClock::TimePoint t{std::chrono::milliseconds(Local.toMSecsSinceEpoch())};
    qnWallClock::SetSource([t] { return t; });
}

}  // namespace

class TestConversationLog : public QObject {
    Q_OBJECT

private:
    QString Root() const { return Dir_->path() + QStringLiteral("/data/qnlClientU/logs"); }
    std::unique_ptr<TqnConversationLog> Make()
    {
        auto log = std::make_unique<TqnConversationLog>(QFile::encodeName(Root()).toStdString());
        log->OnStop = [this](const std::string& Problem) { Stops_ << QString::fromStdString(Problem); };
        log->SetAccount("bob", "example.org");
        return log;
    }

    std::unique_ptr<QTemporaryDir> Dir_;
    QStringList Stops_;

private slots:
    void init()
    {
        Dir_ = std::make_unique<QTemporaryDir>();
        Stops_.clear();
        SetWallClock(QDateTime(QDate(2026, 12, 16), QTime(9, 30, 15)));
    }
    void cleanup() { qnWallClock::SetSource({}); }

    void safeName_data();
    void safeName();
    void safeNamesAreUnique();
    void escape_data();
    void escape();
    void startMakesPrivateFolders();
    void linesAppendedToTheDayFile();
    void dayFileLinkRefused();
    void fullDiskLeavesWholeLines_data();
    void fullDiskLeavesWholeLines();
};

void TestConversationLog::safeName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("asItIs");
    QTest::newRow("plain") << QByteArray("Mike") << true;
    QTest::newRow("blanks and UTF-8") << QByteArray("Zoë the bot") << true;
    QTest::newRow("dots inside") << QByteArray("a..b") << true;
    QTest::newRow("100 bytes") << QByteArray(100, 'n') << true;
    QTest::newRow("101 bytes") << QByteArray(101, 'n') << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("dot") << QByteArray(".") << false;
    QTest::newRow("dot dot") << QByteArray("..") << false;
    QTest::newRow("slash") << QByteArray("../../etc") << false;
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
    QTest::newRow("tab") << QByteArray("a\tb") << false;
    QTest::newRow("DEL") << QByteArray("a\x7f") << false;
    QTest::newRow("looks made safe") << QByteArray("x~0123456789abcdef") << false;
    QTest::newRow("almost made safe") << QByteArray("x~0123456789abcdeg") << true;
}

void TestConversationLog::safeName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, asItIs);
    const std::string safe = TqnConversationLog::SafeName(name.toStdString());
    QCOMPARE(safe == name.toStdString(), asItIs);
    // Whatever the name, one plain file name of at most the bound.
    QVERIFY(!safe.empty() && safe.size() <= TqnConversationLog::MaxNameBytes);
    QVERIFY(safe != "." && safe != "..");
    for (const char c : safe) QVERIFY(c != '/' && static_cast<unsigned char>(c) >= 32 && c != 127);
    // A name that ends like a made-safe one is made safe itself: no name written as it is can
    // stand in for another name's made-safe one.
    if (!asItIs) QVERIFY(TqnConversationLog::SafeName(safe) != safe);
}

void TestConversationLog::safeNamesAreUnique()
{
    // Names that differ only in what is made safe get names of their own, and so does a bot
    // that calls itself by another's made-safe name.
    const std::vector<std::string> names{"a/b", "a\\b", "a_b", "a\tb", "a\nb", std::string("a\0b", 3), "..", ".",
                                         std::string(150, 'x'), std::string(150, 'x') + "y", "",
                                         TqnConversationLog::SafeName("a/b")};
    std::set<std::string> safe;
    for (const std::string& n : names) safe.insert(TqnConversationLog::SafeName(n));
    QCOMPARE(safe.size(), names.size());
}

void TestConversationLog::escape_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QByteArray("hello, world") << QByteArray("hello, world");
    QTest::newRow("UTF-8 kept") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9");
    QTest::newRow("line ends") << QByteArray("a\r\nb\n") << QByteArray("a\\x0D\\x0Ab\\x0A");
    QTest::newRow("NUL and escape") << QByteArray("\0\x1b[2J", 5) << QByteArray("\\x00\\x1B[2J");
    QTest::newRow("tab and DEL") << QByteArray("\t\x7f") << QByteArray("\\t\\x7F");
    QTest::newRow("backslash") << QByteArray("\\x41") << QByteArray("\\\\x41");
}

void TestConversationLog::escape()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    QCOMPARE(QByteArray::fromStdString(TqnConversationLog::Escape(text.toStdString())), written);
}

void TestConversationLog::startMakesPrivateFolders()
{
    ::umask(0);  // nothing of the process's mask may loosen the modes
    auto log = Make();
    QVERIFY(log->Start());
    QCOMPARE(ModeOf(Root()), mode_t(0700));
    QCOMPARE(ModeOf(Dir_->path() + QStringLiteral("/data/qnlClientU")), mode_t(0700));
    // A folder of the log made loose by hand is made private again.
    QVERIFY(QDir().mkpath(Root() + QStringLiteral("/bob@example.org/Mike")));
    QFile::setPermissions(Root() + QStringLiteral("/bob@example.org"), QFileDevice::Permissions(0x7777));
    QVERIFY(log->Write("Mike", TqnConversationLog::TDirection::Received, "hi"));
    QCOMPARE(ModeOf(Root() + QStringLiteral("/bob@example.org")), mode_t(0700));
    QCOMPARE(ModeOf(Root() + QStringLiteral("/bob@example.org/Mike/2026-12-16.log")), mode_t(0600));
    ::umask(022);
}

void TestConversationLog::linesAppendedToTheDayFile()
{
    auto log = Make();
    QVERIFY(log->Start());
    QVERIFY(log->Write("Mike", TqnConversationLog::TDirection::Sent, "hello"));
    QVERIFY(log->Write("Mike", TqnConversationLog::TDirection::Received, "hi\r\nthere"));
    QVERIFY(log->Write("Zeta", TqnConversationLog::TDirection::Received, "z"));
    SetWallClock(QDateTime(QDate(2026, 12, 17), QTime(0, 0, 1)));
    QVERIFY(log->Write("Mike", TqnConversationLog::TDirection::Received, "next day"));
    const QDateTime t(QDate(2026, 12, 16), QTime(9, 30, 15));
    const int offset = t.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? '-' : '+')
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
    QCOMPARE(ReadFile(Root() + QStringLiteral("/bob@example.org/Mike/2026-12-16.log")),
             ("2026-12-16T09:30:15" + zone + " out hello\n2026-12-16T09:30:15" + zone + " in hi\\x0D\\x0Athere\n")
                 .toStdString());
    QCOMPARE(ReadFile(Root() + QStringLiteral("/bob@example.org/Zeta/2026-12-16.log")).substr(25), std::string(" in z\n"));
    QVERIFY(QFile::exists(Root() + QStringLiteral("/bob@example.org/Mike/2026-12-17.log")));
    QCOMPARE(log->DayFile("a/b", QDate(2026, 12, 16)),
             QFile::encodeName(Root()).toStdString() + "/bob@example.org/" + TqnConversationLog::SafeName("a/b") +
                 "/2026-12-16.log");
    QVERIFY(Stops_.isEmpty());
}

void TestConversationLog::dayFileLinkRefused()
{
    auto log = Make();
    QVERIFY(log->Start());
    const QString bot = Root() + QStringLiteral("/bob@example.org/Mike");
    QVERIFY(QDir().mkpath(bot));
    const QString other = Dir_->filePath(QStringLiteral("other.txt"));
    WriteFile(other, "theirs\n");
    QVERIFY(QFile::link(other, bot + QStringLiteral("/2026-12-16.log")));
    QVERIFY(!log->Write("Mike", TqnConversationLog::TDirection::Received, "secret"));
    QVERIFY(!log->Write("Mike", TqnConversationLog::TDirection::Received, "more"));
    QCOMPARE(ReadFile(other), std::string("theirs\n"));
    QCOMPARE(Stops_.size(), 1);  // said once
    QVERIFY2(Stops_[0].contains(QStringLiteral("symbolic link")), qPrintable(Stops_[0]));
}

void TestConversationLog::fullDiskLeavesWholeLines_data()
{
    QTest::addColumn<bool>("tmpfs");
    // A file system of 64 KiB that fills up, as a disk does.
    QTest::newRow("small tmpfs") << true;
    // Where none can be mounted: the file size limit stops a write half-way the same way.
    QTest::newRow("file size limit") << false;
}

// A write that stops half-way is taken back: the day file ends with the last whole line.
void TestConversationLog::fullDiskLeavesWholeLines()
{
    QFETCH(bool, tmpfs);
    const QByteArray data = QFile::encodeName(Dir_->path() + QStringLiteral("/data"));
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(data)));
    constexpr rlim_t Limit = 64 * 1024;
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    const auto restore = qScopeGuard([&] {
        if (tmpfs) ::umount2(data.constData(), MNT_DETACH);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
    });
    if (tmpfs) {
        if (::mount("tmpfs", data.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (root is needed): ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
    } else {
        rlimit small = old;
        small.rlim_cur = Limit;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    auto log = Make();
    QVERIFY(log->Start());
    // Lines of 3,000 bytes until the disk is full; 64 KiB holds no whole number of them.
    const std::string text(3000, 'y');
    int written = 0;
    while (log->Write("Mike", TqnConversationLog::TDirection::Received, text)) QVERIFY(++written < 100);
    QVERIFY(written > 0);
    QCOMPARE(Stops_.size(), 1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    const std::string file = ReadFile(Root() + QStringLiteral("/bob@example.org/Mike/2026-12-16.log"));
    const std::size_t lineBytes = std::string("2026-12-16T09:30:15+00:00 in ").size() + text.size() + 1;
    QCOMPARE(file.size(), written * lineBytes);
    QCOMPARE(file.back(), '\n');
}

QTEST_GUILESS_MAIN(TestConversationLog)
#include "tst_qnConversationLog.moc"
