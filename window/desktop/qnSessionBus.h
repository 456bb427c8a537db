// SPDX-License-Identifier: MIT
// The desktop's session bus, as far as the program's start depends on it.
//
// Qt asks the session bus, on the window's thread and while the window is being created,
// whether a screen reader's bus is there, and waits for the answer as long as the D-Bus
// library does. A bus that never answers (its daemon stopped, or busy) kept the window from
// showing for 40 s and more; no bus at all made the D-Bus library start a daemon of its own
// through the X display, one more process per start that outlives the program. So before the
// application object exists the bus is asked once, briefly; when it does not answer, or there
// is none, this process runs without a session bus (which Qt takes in its stride).
#pragma once

#include <QByteArray>

namespace qnSessionBus {

// How long the bus may take to answer the first step of a connection (its greeting). A live
// bus answers within a millisecond; the window should show within a second whatever the bus does.
constexpr int AnswerWaitMs = 400;

// Where a process without a session bus points the D-Bus library: a path that cannot exist
// (a file's child), so every attempt fails at once and nothing is started in its place.
constexpr char NoBusAddress[] = "unix:path=/dev/null/no-session-bus";

enum class TBusState {
    Answers,  // a bus greeted us, or the address is of a kind not checked here
    Absent,   // no address and no bus socket in the runtime folder, or nobody listens
    Silent,   // something listens but did not answer within the wait
};

// Asks the bus at Address (a D-Bus address list, "unix:path=..." or "unix:abstract=...")
// for its greeting, waiting at most WaitMs. Addresses of other kinds count as answering.
TBusState Probe(const QByteArray& Address, int WaitMs = AnswerWaitMs);

// The address the D-Bus library would use for this process: DBUS_SESSION_BUS_ADDRESS, else
// the runtime folder's "bus" socket when it is there; empty when there is none.
QByteArray SessionBusAddress();

// Called before the application object is made: when the session bus is absent or silent,
// points this process at NoBusAddress. Returns what was found.
TBusState GuardSessionBus();

}  // namespace qnSessionBus
