// SPDX-License-Identifier: MIT
// Socket error reporting on its own: which Windows Sockets code and kind an error of QTcpSocket
// or of the name lookup becomes, and the texts the user reads for the codes. The same errors
// over real TCP are in tst_qnSocket.
#include "qnSocketError.h"

#include <QtTest>

#include <QHostInfo>

#include <cerrno>
#include <string>

// Table-driven Qt tests that hand chosen error values straight to the conversion functions and
// compare the integer or string that comes back, without opening a socket. Each _data slot fills
// rows that Qt Test passes one at a time to the slot of the same name, so the names given to
// QFETCH and QTEST must match the columns. Two slots have no rows and sweep a range of numbers
// instead, to catch a code whose text is absent or badly ended. The metatype declaration here lets
// std::string serve as a column type in the table of messages.
Q_DECLARE_METATYPE(std::string)

class TestSocketError : public QObject {
    Q_OBJECT
private slots:
    void errorCodes_data();
    void errorCodes();
    void errnoCodes_data();
    void errnoCodes();
    void everyErrnoCodeHasItsText();
    void messages_data();
    void messages();
    void messagesHaveNoFinalStop();
    void lookupErrors_data();
    void lookupErrors();
    void connectedErrorKind_data();
    void connectedErrorKind();
};

void TestSocketError::errorCodes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<int>("systemError");  // errno when Qt emitted the error
    QTest::addColumn<int>("code");
    using S = QAbstractSocket;
    // Qt's value names the cause: errno, whatever it holds, does not count.
    QTest::newRow("refused") << S::ConnectionRefusedError << ECONNREFUSED << 10061;
    // On Linux EAGAIN equals EWOULDBLOCK, which by itself becomes 10035 in errnoCodes. The row
    // shows that a refusal named by Qt still gives 10061 and never reaches that mapping.
    QTest::newRow("refused, errno of something else") << S::ConnectionRefusedError << EAGAIN << 10061;
    QTest::newRow("timeout") << S::SocketTimeoutError << 0 << 10060;
    QTest::newRow("timeout, errno of something else") << S::SocketTimeoutError << EINPROGRESS << 10060;
    QTest::newRow("address not available") << S::SocketAddressNotAvailableError << 0 << 10049;
    QTest::newRow("resource") << S::SocketResourceError << 0 << 10055;
    // The code stays 10055 with errno set: a resource error is not refined into a code for used-up
    // descriptors, although errnoCodes maps ENFILE alone to 10024.
    QTest::newRow("resource, out of descriptors") << S::SocketResourceError << EMFILE << 10055;
    QTest::newRow("access") << S::SocketAccessError << EPERM << 10013;
    QTest::newRow("host not found") << S::HostNotFoundError << 0 << 11001;
    QTest::newRow("peer closed") << S::RemoteHostClosedError << 0 << 10054;
    QTest::newRow("address in use") << S::AddressInUseError << 0 << 10048;
    // A network error: errno tells the causes apart.
    QTest::newRow("network unreachable") << S::NetworkError << ENETUNREACH << 10051;
    QTest::newRow("host unreachable") << S::NetworkError << EHOSTUNREACH << 10065;
    QTest::newRow("connect timed out") << S::NetworkError << ETIMEDOUT << 10060;
    QTest::newRow("connect, address in use") << S::NetworkError << EADDRINUSE << 10048;
    QTest::newRow("reset on read") << S::NetworkError << ECONNRESET << 10054;
    QTest::newRow("aborted") << S::NetworkError << ECONNABORTED << 10053;
    QTest::newRow("network down") << S::NetworkError << ENETDOWN << 10050;
    QTest::newRow("no buffer space") << S::NetworkError << ENOBUFS << 10055;
    // ENOBUFS and ENOMEM share 10055, so the code alone cannot tell the two causes apart
    // afterwards.
    QTest::newRow("out of memory") << S::NetworkError << ENOMEM << 10055;
    QTest::newRow("bad descriptor") << S::NetworkError << EBADF << 10009;
    QTest::newRow("network error, no errno") << S::NetworkError << 0 << 10050;
    // EISDIR has no Windows Sockets code. The result must then be the same 10050 that errno 0
    // gives, not the 0 that an unmapped errno yields on its own, since 0 would read as no error.
    QTest::newRow("network error, errno without a code") << S::NetworkError << EISDIR << 10050;
    // A failed write keeps the engine's earlier value: in progress after a delayed connect,
    // unknown after an immediate one.
    QTest::newRow("failed write, timed out") << S::UnfinishedSocketOperationError << ETIMEDOUT << 10060;
    QTest::newRow("failed write, shut down") << S::UnfinishedSocketOperationError << EPIPE << 10058;
    // With errno 0 the fallback depends on Qt's value: an unfinished operation becomes 10036, an
    // unknown error 10050 like a plain network error.
    QTest::newRow("failed write, no errno") << S::UnfinishedSocketOperationError << 0 << 10036;
    QTest::newRow("failed write after immediate connect") << S::UnknownSocketError << EHOSTUNREACH << 10065;
    QTest::newRow("unknown, no errno") << S::UnknownSocketError << 0 << 10050;
}

void TestSocketError::errorCodes()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(int, systemError);
    // QTEST fetches the expected column as the type of its first argument, so the result is cast
    // to int, the type the column was added with.
    QTEST(int(WinSocketErrorCode(error, systemError)), "code");
}

void TestSocketError::errnoCodes_data()
{
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("code");
    QTest::newRow("refused") << ECONNREFUSED << 10061;
    QTest::newRow("timed out") << ETIMEDOUT << 10060;
    QTest::newRow("reset") << ECONNRESET << 10054;
    QTest::newRow("broken pipe") << EPIPE << 10058;
    QTest::newRow("would block") << EWOULDBLOCK << 10035;
    QTest::newRow("permission") << EACCES << 10013;
    QTest::newRow("too many files in the system") << ENFILE << 10024;
    QTest::newRow("host down") << EHOSTDOWN << 10064;
    // 0 means that there is no code for this errno. Success, errors that do not belong to sockets
    // and negative numbers share it, and everyErrnoCodeHasItsText relies on it to skip them.
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("not a socket error") << ENOENT << 0;
    QTest::newRow("negative") << -1 << 0;
}

void TestSocketError::errnoCodes()
{
    QFETCH(int, systemError);
    QTEST(int(WinSockCodeForErrno(systemError)), "code");
}

void TestSocketError::everyErrnoCodeHasItsText()
{
    // A code chosen from errno is shown with its own text, never as "Unknown error".
    for (int e = 1; e < 200; ++e) {
        const int32_t code = WinSockCodeForErrno(e);
        // Unmapped numbers are skipped, because the text for code 0 is "Unknown error" by rule.
        // The errno goes into the failure message, as a loop has no row name that would tell which
        // value failed.
        if (code != 0) QVERIFY2(SocketErrorMessage(code) != "Unknown error", std::to_string(e).c_str());
    }
}

void TestSocketError::messages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<std::string>("text");
    QTest::newRow("10049") << 10049 << std::string("Cannot assign requested address");
    QTest::newRow("10053") << 10053 << std::string("Software caused connection abort");
    QTest::newRow("10054") << 10054 << std::string("Connection reset by peer");
    QTest::newRow("10055") << 10055 << std::string("No buffer space available");
    QTest::newRow("10060") << 10060 << std::string("Connection timed out");
    QTest::newRow("10061") << 10061 << std::string("Connection refused");
    QTest::newRow("11001") << 11001 << std::string("Host not found");
    QTest::newRow("11002") << 11002 << std::string("Temporary failure in name resolution");
    // A code without a text of its own still yields a printable string, so a caller can build its
    // message without checking the code first. Zero and negative codes follow the same rule.
    QTest::newRow("unknown code") << 4711 << std::string("Unknown error");
    QTest::newRow("zero") << 0 << std::string("Unknown error");
    QTest::newRow("negative") << -1 << std::string("Unknown error");
}

void TestSocketError::messages()
{
    QFETCH(int, code);
    QTEST(SocketErrorMessage(code), "text");
}

// The client puts the code in brackets behind the text, as in "Connection refused (10061)". A full
// stop, space or line break at the end of the text would land in the middle of that message.
void TestSocketError::messagesHaveNoFinalStop()
{
    for (int code = 10000; code <= 11100; ++code) {
        const std::string m = SocketErrorMessage(code);
        // The empty check must come first, since back() on an empty string is undefined. The cast
        // matters where char is signed: a byte above 127 would be negative there and fail the
        // comparison with 32, which is meant to reject a trailing space or control character.
        QVERIFY2(!m.empty() && m.back() != '.' && static_cast<unsigned char>(m.back()) > 32,
                 std::to_string(code).c_str());
    }
}

void TestSocketError::lookupErrors_data()
{
    QTest::addColumn<QHostInfo::HostInfoError>("error");
    QTest::addColumn<bool>("addresses");
    QTest::addColumn<int>("code");
    QTest::newRow("resolved") << QHostInfo::NoError << true << 0;
    // A lookup can end without an error and still bring no address. That counts as host not found:
    // 0 is reserved for a result that offers something to connect to.
    QTest::newRow("no address") << QHostInfo::NoError << false << 11001;
    QTest::newRow("host not found") << QHostInfo::HostNotFound << false << 11001;
    QTest::newRow("temporary failure") << QHostInfo::UnknownError << false << 11002;
}

void TestSocketError::lookupErrors()
{
    QFETCH(QHostInfo::HostInfoError, error);
    QFETCH(bool, addresses);
    // The result is built by hand, so neither a resolver nor the network decides what the test
    // sees.
    QHostInfo info;
    info.setError(error);
    if (addresses) info.setAddresses({QHostAddress::LocalHost});
    QTEST(int(HostLookupErrorCode(info)), "code");
}

// Once a connection is up, the kind says which direction failed. A network error or timeout counts
// as receiving; the values left behind by a failed write, and a message that is too long, count as
// sending.
void TestSocketError::connectedErrorKind_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<int>("kind");
    using S = QAbstractSocket;
    QTest::newRow("failed read") << S::NetworkError << int(TErrorEvent::eeReceive);
    QTest::newRow("read timed out") << S::SocketTimeoutError << int(TErrorEvent::eeReceive);
    QTest::newRow("failed write after delayed connect")
        << S::UnfinishedSocketOperationError << int(TErrorEvent::eeSend);
    QTest::newRow("failed write after immediate connect")
        << S::UnknownSocketError << int(TErrorEvent::eeSend);
    QTest::newRow("message too long") << S::DatagramTooLargeError << int(TErrorEvent::eeSend);
}

void TestSocketError::connectedErrorKind()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QTEST(int(ConnectedErrorKind(error)), "kind");
}

// Runs the slots under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSocketError)
#include "tst_qnSocketError.moc"
