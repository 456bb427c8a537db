// SPDX-License-Identifier: MIT
#include "qnNameLookup.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QUrl>

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

// One lookup: what the worker needs, and to whom the answer goes while anyone wants it.
struct TqnNameLookup::TJob {
    QByteArray AceName;
    TResolver Resolver;
    TqnNameLookup* Owner = nullptr;  // null once abandoned; guarded by the pool's lock
    quint64 Generation = 0;
};

namespace {

// The workers and their queue. Never destroyed: a worker held by a hanging resolver may
// still run while the program's static objects are being destroyed at exit.
struct TPool {
    std::mutex Lock;
    std::deque<std::shared_ptr<TqnNameLookup::TJob>> Queue;
    int Workers = 0;
    TqnNameLookup::TResolver Resolver;
};

TPool& Pool()
{
    static TPool* pool = new TPool;
    return *pool;
}

std::atomic<quint64> NextGeneration{0};

}  // namespace

void TqnNameLookup::Work()
{
    TPool& pool = Pool();
    for (;;) {
        std::shared_ptr<TJob> job;
        {
            const std::lock_guard<std::mutex> lock(pool.Lock);
            while (!pool.Queue.empty() && !pool.Queue.front()->Owner) pool.Queue.pop_front();  // abandoned
            if (pool.Queue.empty()) {
                --pool.Workers;
                return;
            }
            job = std::move(pool.Queue.front());
            pool.Queue.pop_front();
        }
        QHostInfo info;
        try {
            info = job->Resolver(job->AceName);
        } catch (...) {  // a resolver of the tests' may throw; the owner still gets an answer
            info.setError(QHostInfo::UnknownError);
        }
        // Under the lock the owner cannot abandon the job and go: while Owner is set, its
        // context object lives, and an answer posted to it is dropped with it if it goes later.
        const std::lock_guard<std::mutex> lock(pool.Lock);
        if (TqnNameLookup* owner = job->Owner) owner->Post(job->Generation, info);
    }
}

TqnNameLookup::TqnNameLookup() = default;

TqnNameLookup::~TqnNameLookup() { Abandon(); }

void TqnNameLookup::Start(const std::string& Name, TDone Done)
{
    Abandon();
    auto job = std::make_shared<TJob>();
    job->Owner = this;
    job->Generation = ++NextGeneration;
    // IDNA as Qt's own lookup applies it; done here, as it needs no one to wait.
    job->AceName = QUrl::toAce(QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size())));
    Job_ = job;
    Done_ = std::move(Done);
    if (job->AceName.isEmpty()) {
        QHostInfo info;
        info.setError(QHostInfo::HostNotFound);
        const quint64 generation = job->Generation;
        QMetaObject::invokeMethod(
            &Context_, [this, generation, info] { Answer(generation, info); }, Qt::QueuedConnection);
        return;
    }
    TPool& pool = Pool();
    const std::lock_guard<std::mutex> lock(pool.Lock);
    job->Resolver = pool.Resolver ? pool.Resolver : TResolver(&SystemResolve);
    pool.Queue.push_back(job);
    if (pool.Workers >= MaxWorkers) return;
    try {
        std::thread(Work).detach();
        ++pool.Workers;
    } catch (const std::system_error&) {
        // No thread to be had: the lookup waits for a running worker, or for its owner's timeout.
    }
}

void TqnNameLookup::Abandon()
{
    if (!Job_) return;
    {
        const std::lock_guard<std::mutex> lock(Pool().Lock);
        Job_->Owner = nullptr;
    }
    Job_.reset();
    Done_ = nullptr;
}

void TqnNameLookup::Answer(quint64 Generation, const QHostInfo& Info)
{
    if (!Job_ || Job_->Generation != Generation) return;  // abandoned since it was posted
    Job_.reset();
    const TDone done = std::move(Done_);
    Done_ = nullptr;
    if (done) done(Info);
}

void TqnNameLookup::Post(quint64 Generation, const QHostInfo& Info)
{
    QMetaObject::invokeMethod(
        &Context_, [this, Generation, Info] { Answer(Generation, Info); }, Qt::QueuedConnection);
}

QHostInfo TqnNameLookup::SystemResolve(const QByteArray& AceName)
{
    QHostInfo info;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* result = nullptr;
    int error = ::getaddrinfo(AceName.constData(), nullptr, &hints, &result);
    if (error == EAI_BADFLAGS) {  // a resolver without AI_ADDRCONFIG
        hints.ai_flags = 0;
        error = ::getaddrinfo(AceName.constData(), nullptr, &hints, &result);
    }
    if (error != 0) {
        bool notFound = error == EAI_NONAME || error == EAI_FAIL;
#ifdef EAI_NODATA
        notFound = notFound || error == EAI_NODATA;
#endif
        info.setError(notFound ? QHostInfo::HostNotFound : QHostInfo::UnknownError);
        info.setErrorString(QString::fromLocal8Bit(::gai_strerror(error)));
        return info;
    }
    QList<QHostAddress> addresses;
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        const QHostAddress address(a->ai_addr);
        if (!address.isNull() && !addresses.contains(address)) addresses.append(address);
    }
    ::freeaddrinfo(result);
    info.setAddresses(addresses);
    return info;
}

void TqnNameLookup::SetResolver(TResolver Resolver)
{
    const std::lock_guard<std::mutex> lock(Pool().Lock);
    Pool().Resolver = std::move(Resolver);
}

int TqnNameLookup::Workers()
{
    const std::lock_guard<std::mutex> lock(Pool().Lock);
    return Pool().Workers;
}
