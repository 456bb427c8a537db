// SPDX-License-Identifier: MIT
// A settings file the window cannot write, with the real window and its real message boxes.
// (A read-only folder is covered by the settings and INI tests.)
#include "BoxCatcher.h"
#include "OtherUser.h"
#include "TestMain.h"
#include "qnApplication.h"
#include "untQnlClientU.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void WriteFile(const QString& Path, const QByteArray& Content)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(Content), qint64(Content.size()));
}

QByteArray ReadFile(const QString& Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString KeptText(const QString& Path, const QString& Problem)
{
    return QStringLiteral("The settings file ") + Path + QStringLiteral(" was not read: ") + Problem +
           QStringLiteral(".\nThe program runs with its default settings and leaves that file as it is.");
}

// Collects what is written to standard error while it lives.
class StandardErrorCatcher {
public:
    StandardErrorCatcher()
    {
        std::fflush(stderr);
        Saved_ = ::dup(2);
        File_ = std::tmpfile();
        ::dup2(::fileno(File_), 2);
    }
    ~StandardErrorCatcher() { Stop(); }
    QByteArray Stop()
    {
        if (Saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(Saved_, 2);
            ::close(Saved_);
            Saved_ = -1;
            std::rewind(File_);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, File_)) > 0) Text_.append(buffer, qsizetype(n));
            std::fclose(File_);
        }
        return Text_;
    }

private:
    int Saved_ = -1;
    std::FILE* File_ = nullptr;
    QByteArray Text_;
};

}  // namespace

class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void directoryInPlaceOfTheFile_data();
    void directoryInPlaceOfTheFile();
    void unreadableFileIsLeftAsItIs_data();
    void unreadableFileIsLeftAsItIs();
    void linkOfAnotherUserIsRefused();
    void terminationClosesTheBoxAndSavesOnce();
};

// A directory stands where the settings file should be, from the start or put there while
// the program runs. Not to be lost: the directory and what it holds (never replaced or
// emptied), the running program (it starts, runs and closes), and the user's knowledge of
// the failure: a box at every failed save, naming the path exactly as it is.
void TestSettingsFaults::directoryInPlaceOfTheFile_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("folder");  // below the temporary folder
    QTest::newRow("at start") << true << QString();
    QTest::newRow("while running") << false << QString();
    QTest::newRow("folder named like markup") << true << QStringLiteral("<b>bold</b> <img src=x.png>");
}

void TestSettingsFaults::directoryInPlaceOfTheFile()
{
    QFETCH(bool, atStart);
    QFETCH(QString, folder);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = folder.isEmpty() ? tmp.path() : tmp.filePath(folder);
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/qnlClientU.ini");
    const QString kept = path + QStringLiteral("/notes.txt");
    const QString error = QStringLiteral("Unable to write to ") + path;
    auto putDirectory = [&] {
        QVERIFY(QDir().mkpath(path));
        WriteFile(kept, "the user's own notes\n");
    };
    if (atStart) putDirectory();

    BoxCatcher boxes;
    {
        TfrmQnlClientU w(path);
        if (atStart) {
            QCOMPARE(boxes.Texts, QStringList{KeptText(path, "it is not a plain file")});
            QCOMPARE(w.HeartBeat, 10);
            QCOMPARE(w.edHost->text(), QString());
        } else {
            QVERIFY(boxes.Texts.isEmpty());
            QVERIFY(QFileInfo(path).isFile());
            QVERIFY(QFile::remove(path));
            putDirectory();
        }
        QVERIFY(w.Timer1->isActive());
        w.Client->SetHost("bots.example");
        QSignalSpy closed(&w, &TfrmQnlClientU::Closed);
        w.show();
        QVERIFY(w.close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!w.Timer1->isActive());
    }
    // Told once: at start that the file is left alone (no save tries it), or at the failed
    // save of the close.
    QCOMPARE(boxes.Texts.size(), 1);
    if (!atStart) QCOMPARE(boxes.Texts.last(), error + ": it is not a plain file");
    QVERIFY2(boxes.NotLiteral.isEmpty(), qPrintable(boxes.NotLiteral.join('\n')));
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(ReadFile(kept), QByteArray("the user's own notes\n"));
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"notes.txt"});
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"qnlClientU.ini"});
}

// A settings file that is there but could not be read as settings text: the user is told
// once which file and why, the window runs with the defaults, and neither the save at start
// nor the one at the close touches the file (before, 2.1 MB became 87 bytes at once).
void TestSettingsFaults::unreadableFileIsLeftAsItIs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    const QByteArray settings = "[Client]\nHost=bots.example\nLogin=me\nPort=4000\n[Mine]\nnotes=keep\n";
    QByteArray wide("\xFF\xFE");
    for (char c : settings) wide.append(c).append('\0');
    QTest::newRow("2.1 MB") << settings + QByteArray(2100000, ';') << "it is larger than 1 MiB";
    QTest::newRow("NUL byte") << settings + QByteArray("\0tail", 5)
                              << "it holds a NUL byte, so it is not a text file";
    QTest::newRow("UTF-16") << wide << "it is in UTF-16, not in 8-bit text";
    QTest::newRow("program file") << QByteArray("\x7f"
                                                "ELF\x02\x01\x01\0\0\0[Client]\nHost=h\n",
                                                24)
                                  << "it holds a NUL byte, so it is not a text file";
}

void TestSettingsFaults::unreadableFileIsLeftAsItIs()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("qnlClientU.ini"));
    WriteFile(path, content);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    BoxCatcher boxes;
    {
        TfrmQnlClientU w(path);
        QCOMPARE(boxes.Texts, QStringList{KeptText(path, problem)});
        QCOMPARE(w.HeartBeat, 10);
        QCOMPARE(w.Client->Host, std::string());
        QCOMPARE(w.edPort->text(), QStringLiteral("0"));
        QCOMPARE(w.pos(), QPoint(0, 0));
        QVERIFY(w.Timer1->isActive());
        w.Client->SetHost("typed.example");
        w.show();
        QVERIFY(w.close());
    }
    QCOMPARE(boxes.Texts.size(), 1);
    QVERIFY2(boxes.NotLiteral.isEmpty(), qPrintable(boxes.NotLiteral.join('\n')));
    QVERIFY(ReadFile(path) == content);
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

// Another user plants the settings file as a link to his own file, hoping the program
// writes the login and the scrambled password there for him to read. The program does not
// read or write through it and says so.
void TestSettingsFaults::linkOfAnotherUserIsRefused()
{
    OtherUser other;
    QString why;
    if (!GetOtherUser(other, why)) QSKIP(qPrintable(why));
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("qnlClientU.ini"));
    const QString bait = tmp.filePath(QStringLiteral("bait.ini"));
    const QByteArray baitText = "[Client]\nHost=evil.example\nPort=6667\n";
    WriteFile(bait, baitText);
    QVERIFY(QFile::setPermissions(bait, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                            QFile::WriteOther));
    QVERIFY(QFile::link(bait, path));
    QCOMPARE(::lchown(QFile::encodeName(bait).constData(), other.Uid, other.Gid), 0);
    QCOMPARE(::lchown(QFile::encodeName(path).constData(), other.Uid, other.Gid), 0);

    BoxCatcher boxes;
    {
        TfrmQnlClientU w(path);
        QCOMPARE(boxes.Texts,
                 QStringList{KeptText(path, "it is a symbolic link that belongs to another user")});
        QCOMPARE(w.Client->Host, std::string());  // the bait's host was not taken
        w.Client->SetLogin("victim");
        w.Client->SetPassword("secret");
        w.show();
        QVERIFY(w.close());
    }
    QCOMPARE(boxes.Texts.size(), 1);
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(ReadFile(bait) == baitText);
}

// A termination request while a box is open (the save at start failed) and the next save
// fails too: one request closes the box, saves once, writes the failure to standard error
// (not into a new box) and closes the window. Before, each request closed one box.
void TestSettingsFaults::terminationClosesTheBoxAndSavesOnce()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("qnlClientU.ini"));
    const QString error =
        QStringLiteral("Unable to write to ") + path + QStringLiteral(": it is not a plain file");
    QStringList shown;
    QByteArray standardError;
    {
        TfrmQnlClientU w(path);
        QSignalSpy closed(&w, &TfrmQnlClientU::Closed);
        w.show();
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));  // every save fails from now on
        bool boxWasOpen = false;
        QTimer::singleShot(50, &w, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(top) && top->isVisible()) boxWasOpen = true;
            StandardErrorCatcher catcher;
            w.Terminate();
            w.Terminate();  // a second request changes nothing
            standardError = catcher.Stop();
        });
        w.MessageBox(QStringLiteral("a box the user left open"));  // returns when closed
        QVERIFY(boxWasOpen);
        QCOMPARE(closed.count(), 1);
        QVERIFY(w.Terminating());
        QVERIFY(w.TerminationFailed());
        QVERIFY(!w.isVisible());
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<QMessageBox*>(top) && top->isVisible()));
    }
    QCOMPARE(standardError, "qnlClientU: " + error.toLocal8Bit() + "\n");
    QVERIFY(QFileInfo(path).isDir());
}

QNL_APPLICATION_TEST_MAIN(TestSettingsFaults)

#include "tst_SettingsFaults.moc"
