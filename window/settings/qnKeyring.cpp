// SPDX-License-Identifier: MIT
#include "qnKeyring.h"

#include "qnSessionBus.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

const char* const TqnKeyring::Service = "qnlClientU";
const char* const TqnKeyring::ProgramName = "Quenlar User Client";

namespace {

// One call: its answer, its wait, and its end (whichever comes first answers; the other is
// ignored). A child of the keyring, so that a keyring that is gone answers nothing.
class TKeyringCall : public QObject {
public:
    TKeyringCall(QObject* Parent, TqnKeyring::TCallback Answer) : QObject(Parent), Answer_(std::move(Answer))
    {
    }
    void Finish(const TqnKeyring::TAnswer& A)
    {
        if (Answered_) return;
        Answered_ = true;
        const TqnKeyring::TCallback answer = std::move(Answer_);  // outlives this call's object
        deleteLater();
        if (answer) answer(A);
    }

private:
    TqnKeyring::TCallback Answer_;
    bool Answered_ = false;
};

TqnKeyring::TAnswer AnswerOf(QKeychain::Job* Job)
{
    TqnKeyring::TAnswer a;
    a.Reason = Job->errorString();
    switch (Job->error()) {
    case QKeychain::NoError: a.Status = TqnKeyring::TStatus::Done; break;
    case QKeychain::EntryNotFound: a.Status = TqnKeyring::TStatus::NotFound; break;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: a.Status = TqnKeyring::TStatus::Refused; break;
    default: a.Status = TqnKeyring::TStatus::NoKeyring; break;
    }
    if (a.Reason.isEmpty() && a.Status != TqnKeyring::TStatus::Done)
        a.Reason = QStringLiteral("the keyring gave no reason");
    return a;
}

// Starts Job for Call. The job is the application's child and deletes itself when it has
// finished: one that never finishes must not be freed while the keyring may still call it
// back, and goes with the application.
void Run(QKeychain::Job* Job, TKeyringCall* Call, int WaitMs, bool Reads)
{
    // Without a session bus there is no keyring to ask: that is the answer, at once, and the
    // libraries the keyring's library loads for a call (libsecret, GIO) stay unloaded.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS") == qnSessionBus::NoBusAddress) {
        Job->deleteLater();
        QTimer::singleShot(0, Call, [Call] {
            TqnKeyring::TAnswer a;
            a.Status = TqnKeyring::TStatus::NoKeyring;
            a.Reason = QStringLiteral("there is no session bus, or it does not answer");
            Call->Finish(a);
        });
        return;
    }
    Job->setAutoDelete(true);
    // Never the plain-text fallback: a keyring that is missing is said so, the settings file
    // decides what then.
    Job->setInsecureFallback(false);
    QObject::connect(Job, &QKeychain::Job::finished, Call, [Call, Reads](QKeychain::Job* J) {
        TqnKeyring::TAnswer a = AnswerOf(J);
        if (Reads && a.Status == TqnKeyring::TStatus::Done)
            a.Password = static_cast<QKeychain::ReadPasswordJob*>(J)->binaryData().toStdString();
        Call->Finish(a);
    });
    QTimer::singleShot(WaitMs, Call, [Call, WaitMs] {
        TqnKeyring::TAnswer a;
        a.Status = TqnKeyring::TStatus::NoAnswer;
        a.Reason = QStringLiteral("the keyring did not answer within %1 seconds").arg(WaitMs / 1000.0);
        Call->Finish(a);
    });
    Job->start();
}

}  // namespace

TqnKeyring::TqnKeyring(QObject* Parent) : QObject(Parent) {}

TqnKeyring::~TqnKeyring() = default;

QString TqnKeyring::EntryName(const std::string& Login, const std::string& Host, int32_t Port)
{
    return QString::fromUtf8(QByteArray::fromStdString(Login + "@" + Host + ":" + std::to_string(Port)));
}

QString TqnKeyring::Label(const QString& Entry)
{
    return QString::fromLatin1(ProgramName) + QStringLiteral(": ") + Entry;
}

namespace {

bool IsText(const std::string& Bytes)
{
    // The keyring keeps text up to its first NUL; text that does not come back the same is
    // no UTF-8.
    if (Bytes.find('\0') != std::string::npos) return false;
    const QByteArray bytes = QByteArray::fromStdString(Bytes);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

void TqnKeyring::Read(const QString& Entry, int WaitMs, TCallback Answer)
{
    auto* job = new QKeychain::ReadPasswordJob(Label(Entry), QCoreApplication::instance());
    job->setKey(Entry);
    // None under the account's label: an entry of an earlier version may be there.
    QPointer<TqnKeyring> self(this);
    auto fallBack = [self, Entry, WaitMs, Answer = std::move(Answer)](const TAnswer& A) {
        if (A.Status != TStatus::NotFound || !self) {
            if (Answer) Answer(A);
            return;
        }
        auto* older =
            new QKeychain::ReadPasswordJob(QString::fromLatin1(Service), QCoreApplication::instance());
        older->setKey(Entry);
        Run(older,
            new TKeyringCall(self,
                             [self, Entry, Answer, A](const TAnswer& O) {
                                 if (O.Status != TStatus::Done) {
                                     if (Answer) Answer(A);  // the label's "not found"
                                     return;
                                 }
                                 if (self) self->OlderFound_.insert(Entry);
                                 TAnswer found = O;
                                 found.Older = true;
                                 if (Answer) Answer(found);
                             }),
            WaitMs, true);
    };
    Run(job, new TKeyringCall(this, std::move(fallBack)), WaitMs, true);
}

void TqnKeyring::Write(const QString& Entry, const std::string& Password, int WaitMs, TCallback Answer)
{
    auto* job = new QKeychain::WritePasswordJob(Label(Entry), QCoreApplication::instance());
    job->setKey(Entry);
    // The client sends bytes, not text: bytes that are no text are kept as they are.
    if (IsText(Password))
        job->setTextData(QString::fromUtf8(QByteArray::fromStdString(Password)));
    else
        job->setBinaryData(QByteArray::fromStdString(Password));
    // The password is kept under its account's label now: the earlier version's entry goes.
    QPointer<TqnKeyring> self(this);
    auto written = [self, Entry, Answer = std::move(Answer)](const TAnswer& A) {
        if (A.Status == TStatus::Done && self && self->OlderFound_.remove(Entry)) self->RemoveOlder(Entry);
        if (Answer) Answer(A);
    };
    Run(job, new TKeyringCall(this, std::move(written)), WaitMs, false);
}

void TqnKeyring::RemoveOlder(const QString& Entry)
{
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(Service), QCoreApplication::instance());
    job->setKey(Entry);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->start();
}
