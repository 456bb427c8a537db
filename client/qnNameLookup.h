// SPDX-License-Identifier: MIT
// Host-name lookups that nobody has to wait for. The system resolver (getaddrinfo) cannot be
// interrupted and may hang for minutes on a name server that never answers; Qt's own lookups
// run in a thread pool that the program waits for at exit. Here each lookup runs on a worker
// thread of its own pool that is never joined: an owner that stops caring (a connect timeout,
// a new attempt, its destruction, the program's end) abandons its lookup and goes on at once,
// and the worker drops the late answer. The answer reaches a live owner only, from its
// thread's event loop.
#pragma once

#include <QHostInfo>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class TqnNameLookup {
public:
    // Turns an ASCII-compatible host name into its addresses, or into an error (QHostInfo's
    // error and text); may block for as long as it likes, on a worker thread.
    using TResolver = std::function<QHostInfo(const QByteArray& AceName)>;
    // Receives the answer of the current lookup.
    using TDone = std::function<void(const QHostInfo& Info)>;

    // Lookup workers at most. A resolver that hangs holds one each until it answers; lookups
    // beyond them wait for a worker to come free (their owners' timeouts still run).
    static constexpr int MaxWorkers = 4;

    TqnNameLookup();
    ~TqnNameLookup();  // abandons the lookup in progress
    TqnNameLookup(const TqnNameLookup&) = delete;
    TqnNameLookup& operator=(const TqnNameLookup&) = delete;

    // Looks Name up (local 8-bit, IDNA applied here) and calls Done from this thread's event
    // loop, unless the lookup is abandoned first. Abandons the lookup in progress.
    void Start(const std::string& Name, TDone Done);
    // Drops the lookup in progress: its answer, whenever it comes, reaches no one.
    void Abandon();
    bool Running() const { return static_cast<bool>(Job_); }

    // The system resolver (getaddrinfo), as Qt asks it: any family, addresses for streams.
    static QHostInfo SystemResolve(const QByteArray& AceName);
    // Replaces the resolver of all later lookups (tests make it hang); empty restores the
    // system resolver.
    static void SetResolver(TResolver Resolver);
    // Worker threads running now (those held by a hanging resolver included).
    static int Workers();

    struct TJob;

private:
    static void Work();  // a worker thread: takes lookups from the queue until it is empty
    void Post(quint64 Generation, const QHostInfo& Info);
    void Answer(quint64 Generation, const QHostInfo& Info);

    QObject Context_;  // the answer is delivered in its thread, and dropped once it is gone
    std::shared_ptr<TJob> Job_;
    TDone Done_;
};
