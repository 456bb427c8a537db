// SPDX-License-Identifier: MIT
// The password's keeper on its own, with a keyring whose answers the test gives, one at a
// time and in the order a row asks for: the keyring answering before the file is saved or
// after, not at all, locked or refusing, its entry removed while the window runs. Each row
// is the steps the window takes and what they lead to, in order: the keyring's calls, the
// password handed to the window, the sentences for the display, the fields each save of the
// file writes, a waiting connect let go. The real keyring is tst_Keyring's.
#include "qnPasswordKeeper.h"

#include <QTest>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

using TStatus = TqnSecretStore::TStatus;

namespace {

const QString Entry = QStringLiteral("me@h:7");

// A keyring that answers only when the test says so: each call waits in line.
class TScriptedKeyring : public TqnSecretStore {
public:
    explicit TScriptedKeyring(QStringList& Transcript) : Transcript_(Transcript) {}
    void Read(const QString& E, int, TCallback Answer) override
    {
        Transcript_ << QStringLiteral("read ") + E;
        Waiting.push_back(std::move(Answer));
    }
    void Write(const QString& E, const std::string& Password, int, TCallback Answer) override
    {
        Transcript_ << QStringLiteral("write ") + E + QStringLiteral(" ") + QString::fromStdString(Password);
        Waiting.push_back(std::move(Answer));
    }
    // Answers the oldest call not answered yet.
    void AnswerNext(const TAnswer& A)
    {
        QVERIFY2(!Waiting.empty(), "no keyring call waits for an answer");
        const TCallback answer = std::move(Waiting.front());
        Waiting.pop_front();
        answer(A);
    }
    std::deque<TCallback> Waiting;

private:
    QStringList& Transcript_;
};

// One thing the window (or the keyring, or the user) does.
struct TStep {
    enum TKind {
        Load,          // the settings file is read: A its PasswordStore, B its password
        Start,         // the window is up
        Save,          // the settings file is saved
        Answer,        // the keyring answers its oldest call: Status, A the password read
        AnswerOlder,   // the same, from an earlier version's entry
        Type,          // the user gives A as the password (a connect takes it)
        Connect,       // connect is clicked, with the password box empty or not
        Disconnect,    // disconnect is clicked
        Close,         // the window closes; Status, when not NoAnswer, answers during the wait
        OtherAccount,  // the login is changed to another account
        DropKeyring,   // no keyring for this window
    } Kind;
    std::string A;
    std::string B;
    TStatus Status = TStatus::NoAnswer;
};

TStep Load(std::string Store, std::string FilePassword = {}) { return {TStep::Load, Store, FilePassword}; }
TStep Answer(TStatus Status, std::string Password = {}) { return {TStep::Answer, Password, {}, Status}; }
TStep AnswerOlder(std::string Password) { return {TStep::AnswerOlder, Password, {}, TStatus::Done}; }
TStep Type(std::string Password) { return {TStep::Type, Password, {}}; }
TStep CloseAnswered(TStatus Status) { return {TStep::Close, {}, {}, Status}; }
const TStep Start{TStep::Start, {}, {}};
const TStep Save{TStep::Save, {}, {}};
const TStep Connect{TStep::Connect, {}, {}};
const TStep Disconnect{TStep::Disconnect, {}, {}};
const TStep Close{TStep::Close, {}, {}};
const TStep OtherAccount{TStep::OtherAccount, {}, {}};
const TStep DropKeyring{TStep::DropKeyring, {}, {}};

QString Reason(TStatus Status)
{
    switch (Status) {
    case TStatus::NotFound: return QStringLiteral("not found");
    case TStatus::Refused: return QStringLiteral("refused");
    case TStatus::NoKeyring: return QStringLiteral("no Secret Service");
    default: return QStringLiteral("no answer in time");
    }
}

// The transcript's lines.
const QString InKeyring =
    QStringLiteral("tell: Your password is kept in the desktop's keyring, not in the settings file.");
const QString NotSafe =
    QStringLiteral(" Scrambled is not encrypted: anyone who can read the file can recover the password.");
QString InFileBecause(const QString& Why)
{
    return QStringLiteral("tell: Your password is kept in the settings file, scrambled, because ") + Why +
           QStringLiteral(".") + NotSafe;
}
const QString InFileChosen =
    QStringLiteral("tell: Your password is kept in the settings file, scrambled, because "
                   "the file asks for that (PasswordStore=file).") +
    NotSafe;
QString NotRead(TStatus Status)
{
    return QStringLiteral("tell: Your password for ") + Entry +
           QStringLiteral(" could not be read from the desktop's keyring (") + Reason(Status) +
           QStringLiteral("): please type it into the login panel.");
}
const QString Blank = QStringLiteral("file: blank, keyring");
const QString Scrambled = QStringLiteral("file: scrambled, keyring");

}  // namespace

Q_DECLARE_METATYPE(std::vector<TStep>)

class TestPasswordKeeper : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
};

void TestPasswordKeeper::steps_data()
{
    QTest::addColumn<std::vector<TStep>>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("busy");  // a keyring call is due or unanswered at the end

    // The order of the keyring's answer and the file's save.
    QTest::newRow("keyring answers first")
        << std::vector<TStep>{Load("keyring"), Save, Start, Answer(TStatus::Done, "pw"), Save}
        << QStringList{Blank, "read me@h:7", "password pw", InKeyring, Blank} << false;
    QTest::newRow("file saved first: kept scrambled until the keyring has it")
        << std::vector<TStep>{Load("", "pw"), Save, Start, Answer(TStatus::Done)}
        << QStringList{Scrambled, "save due", "write me@h:7 pw", Scrambled, "save due", Blank, InKeyring}
        << false;
    QTest::newRow("password typed before the read is answered: the read is not taken")
        << std::vector<TStep>{Load("keyring"), Start, Type("typed"), Answer(TStatus::Done, "old"), Save}
        << QStringList{"read me@h:7", "write me@h:7 typed", Scrambled} << true;
    QTest::newRow("saved with a typed password before the read is answered: the write replaces it")
        << std::vector<TStep>{Load("keyring"),      Start, Type("typed"), Save, Answer(TStatus::Done, "old"),
                              Answer(TStatus::Done)}
        << QStringList{"read me@h:7", "write me@h:7 typed", Scrambled, "save due", Blank, InKeyring} << false;
    QTest::newRow("another account before the read is answered")
        << std::vector<TStep>{Load("keyring"), Start, OtherAccount, Answer(TStatus::Done, "pw"), Save}
        << QStringList{"read me@h:7", Blank} << false;
    QTest::newRow("nothing asked before the window is up")
        << std::vector<TStep>{Load("keyring"), Load("", "pw"), Save} << QStringList{Scrambled} << true;

    // No answer: the read gives up after its wait; the close does not wait past its bound.
    QTest::newRow("no answer to the read")
        << std::vector<TStep>{Load("keyring"), Start, Answer(TStatus::NoAnswer), Type("pw"), Save, Save}
        << QStringList{"read me@h:7", NotRead(TStatus::NoAnswer), Scrambled,
                       InFileBecause("no keyring answered (no answer in time)"), Scrambled}
        << false;
    QTest::newRow("no keyring on the bus")
        << std::vector<TStep>{Load("", "pw"), Start, Save, Answer(TStatus::NoKeyring), Close}
        << QStringList{"write me@h:7 pw",
                       Scrambled,
                       "save due",
                       Scrambled,
                       InFileBecause("no keyring answered (no Secret Service)"),
                       Scrambled}
        << false;
    QTest::newRow("no answer at the close: the file keeps it, the late answer saves nothing")
        << std::vector<TStep>{Load("", "pw"), Start, Close, Answer(TStatus::Done)}
        << QStringList{"write me@h:7 pw", Scrambled} << false;
    QTest::newRow("still unanswered after the close") << std::vector<TStep>{Load("", "pw"), Start, Close}
                                                      << QStringList{"write me@h:7 pw", Scrambled} << true;

    // Locked (a read finds nothing) or refusing (a write is not taken).
    QTest::newRow("locked: the entry is never overwritten while nothing was typed")
        << std::vector<TStep>{Load("keyring"), Start, Answer(TStatus::NotFound), Save, Close}
        << QStringList{"read me@h:7", NotRead(TStatus::NotFound), Blank, Blank} << false;
    QTest::newRow("locked, a password typed, the close's write refused")
        << std::vector<TStep>{Load("keyring"), Start, Answer(TStatus::NotFound), Type("typed"),
                              CloseAnswered(TStatus::Refused)}
        << QStringList{"read me@h:7", NotRead(TStatus::NotFound), "write me@h:7 typed", Scrambled,
                       InFileBecause("the desktop's keyring did not take it (refused)")}
        << false;
    QTest::newRow("write refused while running: not asked again this run")
        << std::vector<TStep>{Load("", "pw"), Start, Save, Answer(TStatus::Refused),
                              Type("other"),  Save,  Close}
        << QStringList{"write me@h:7 pw",
                       Scrambled,
                       "save due",
                       Scrambled,
                       InFileBecause("the desktop's keyring did not take it (refused)"),
                       Scrambled,
                       Scrambled}
        << false;

    // The entry removed while the window runs: the close gives the password again.
    QTest::newRow("entry removed while running")
        << std::vector<TStep>{Load("keyring"), Start, Answer(TStatus::Done, "pw"), Save,
                              CloseAnswered(TStatus::Done)}
        << QStringList{"read me@h:7", "password pw", InKeyring, Blank, "write me@h:7 pw", Blank} << false;
    QTest::newRow("closed before the window was up")
        << std::vector<TStep>{Load("", "pw"), Save, CloseAnswered(TStatus::Done)}
        << QStringList{Scrambled, "write me@h:7 pw", Blank, InKeyring} << false;
    QTest::newRow("a second close asks nothing")
        << std::vector<TStep>{Load("", "pw"), Start, CloseAnswered(TStatus::Done), Close}
        << QStringList{"write me@h:7 pw", Blank, InKeyring, Blank} << false;

    // A connect with an empty password box waits for the read.
    QTest::newRow("connect waits for the read")
        << std::vector<TStep>{Load("keyring"), Start, Connect, Answer(TStatus::Done, "pw")}
        << QStringList{"read me@h:7", "held", "password pw", InKeyring, "connect"} << false;
    QTest::newRow("connect before the window is up waits for the read")
        << std::vector<TStep>{Load("keyring"), Connect, Start, Answer(TStatus::NotFound)}
        << QStringList{"held", "read me@h:7", NotRead(TStatus::NotFound), "connect"} << false;
    QTest::newRow("connect called off")
        << std::vector<TStep>{Load("keyring"), Start, Connect, Disconnect, Answer(TStatus::Done, "pw")}
        << QStringList{"read me@h:7", "held", "password pw", InKeyring} << false;
    QTest::newRow("connect with a typed password does not wait")
        << std::vector<TStep>{Load("keyring"), Start, Type("typed"), Connect, Answer(TStatus::Done, "pw")}
        << QStringList{"read me@h:7"} << false;
    QTest::newRow("connect waits, the save's write replaces the read")
        << std::vector<TStep>{Load("keyring"), Start, Connect, Type("typed"), Save}
        << QStringList{"read me@h:7", "held", "write me@h:7 typed", "connect", Scrambled} << true;
    QTest::newRow("nothing to read: connect goes at once")
        << std::vector<TStep>{Load("", "pw"), Start, Connect} << QStringList{} << false;

    // What the file asks for.
    QTest::newRow("file chosen, the password taken out of the keyring")
        << std::vector<TStep>{Load("FILE"), Start, Answer(TStatus::Done, "pw"), Save}
        << QStringList{"read me@h:7", "password pw", "file: scrambled, file", InFileChosen} << false;
    QTest::newRow("file chosen, the keyring has none: nothing said about it")
        << std::vector<TStep>{Load("file"), Start, Answer(TStatus::NotFound), Type("pw"), Save}
        << QStringList{"read me@h:7", "file: scrambled, file", InFileChosen} << false;
    QTest::newRow("store not understood: as keyring, said once")
        << std::vector<TStep>{Load("vault", "pw"), Load("vault", "pw"), Save, Start}
        << QStringList{"tell: The settings file says PasswordStore=vault, which is neither keyring nor file: "
                       "the "
                       "password is kept as with keyring.",
                       Scrambled, "save due", "write me@h:7 pw", Scrambled}
        << true;
    QTest::newRow("entry of an earlier version: moved under the account's label")
        << std::vector<TStep>{Load("keyring"), Start, AnswerOlder("pw"), Answer(TStatus::Done)}
        << QStringList{"read me@h:7", "password pw", "save due", "write me@h:7 pw",
                       Scrambled,     "save due",    Blank,      InKeyring}
        << false;
    QTest::newRow("no keyring for the window")
        << std::vector<TStep>{DropKeyring, Load("keyring", "pw"), Start, Save, Close}
        << QStringList{Scrambled, InFileBecause("no keyring is used"), Scrambled} << false;
}

void TestPasswordKeeper::steps()
{
    QFETCH(std::vector<TStep>, steps);
    QFETCH(QStringList, expected);
    QFETCH(bool, busy);

    QStringList said;
    auto* keyring = new TScriptedKeyring(said);
    TqnPasswordKeeper keeper(nullptr, std::unique_ptr<TqnSecretStore>(keyring));
    keeper.CloseWaitMs = 50;  // a close the keyring does not answer gives up after this
    TqnPasswordKeeper::TAccount account{Entry, {}};
    keeper.Current = [&] { return account; };
    // The window: a save writes what the keeper says; a password that arrives is the client's.
    const auto save = [&] {
        const qnPasswordStore::TFields fields = keeper.Save(account.Entry, account.Password);
        said << QStringLiteral("file: ") + (fields.InFile ? "scrambled" : "blank") + QStringLiteral(", ") +
                    qnPasswordStore::StoreValue(fields.Store);
        keeper.Saved(account.Password, fields);
    };
    connect(&keeper, &TqnPasswordKeeper::PasswordArrived, this, [&](const std::string& P) {
        said << QStringLiteral("password ") + QString::fromStdString(P);
        account.Password = P;
    });
    connect(&keeper, &TqnPasswordKeeper::Tell, this, [&](const QString& Text) { said << "tell: " + Text; });
    connect(&keeper, &TqnPasswordKeeper::SaveDue, this, [&] {
        said << QStringLiteral("save due");
        save();
    });
    connect(&keeper, &TqnPasswordKeeper::ConnectMayGo, this, [&] { said << QStringLiteral("connect"); });

    for (const TStep& step : steps) {
        switch (step.Kind) {
        case TStep::Load:
            account.Password = step.B;
            keeper.Load(step.A, step.B, Entry);
            break;
        case TStep::Start: keeper.Start(); break;
        case TStep::Save: save(); break;
        case TStep::Answer:
        case TStep::AnswerOlder: {
            TqnSecretStore::TAnswer a;
            a.Status = step.Status;
            a.Password = step.A;
            a.Older = step.Kind == TStep::AnswerOlder;
            if (a.Status != TStatus::Done) a.Reason = Reason(a.Status);
            keyring->AnswerNext(a);
            break;
        }
        case TStep::Type: account.Password = step.A; break;
        case TStep::Connect:
            if (keeper.HoldConnect(account.Password.empty())) said << QStringLiteral("held");
            break;
        case TStep::Disconnect: keeper.ReleaseConnect(); break;
        case TStep::Close:
            if (step.Status != TStatus::NoAnswer) {
                TqnSecretStore::TAnswer a;
                a.Status = step.Status;
                if (a.Status != TStatus::Done) a.Reason = Reason(a.Status);
                QTimer::singleShot(0, this, [keyring, a] { keyring->AnswerNext(a); });
            }
            keeper.Close(account.Entry, account.Password);
            save();  // the close's save
            break;
        case TStep::OtherAccount: account.Entry = QStringLiteral("other@h:7"); break;
        case TStep::DropKeyring: keeper.DropKeyring(); break;
        }
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(said, expected);
    QCOMPARE(keeper.Busy(), busy);
}

QTEST_GUILESS_MAIN(TestPasswordKeeper)
#include "tst_PasswordKeeper.moc"
