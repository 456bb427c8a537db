// A settings file the window cannot write, with the real window and its real message boxes.
// (A read-only folder is covered by the settings and INI tests.)
#include "BoxCatcher.h"
#include "qnlApplication.h"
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

#include <memory>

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

} // namespace

class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void directoryInPlaceOfTheFile_data();
    void directoryInPlaceOfTheFile();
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
            QCOMPARE(boxes.Texts, QStringList{error});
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
    QCOMPARE(boxes.Texts.size(), atStart ? 2 : 1);
    QCOMPARE(boxes.Texts.last(), error);
    QVERIFY2(boxes.NotLiteral.isEmpty(), qPrintable(boxes.NotLiteral.join('\n')));
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(ReadFile(kept), QByteArray("the user's own notes\n"));
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"notes.txt"});
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"qnlClientU.ini"});
}

int main(int argc, char** argv)
{
    TqnApplication app(argc, argv);
    TestSettingsFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SettingsFaults.moc"
