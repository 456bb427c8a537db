// SPDX-License-Identifier: MIT
#include "qnConversationLog.h"

#include "qnWallClock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStandardPaths>
#include <QTimeZone>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char ProgramFolder[] = "qnlClientU";
constexpr char LogsFolder[] = "logs";
// A made-safe name: its safe bytes (at most this many), "~" and the first hex digits of the
// SHA-256 of the whole name.
constexpr std::size_t SafePrefixBytes = 40;
// 16 digits are 64 bits of the hash. A made-safe name has at most 40 + 1 + 16 = 57 bytes, well
// within MaxNameBytes.
constexpr std::size_t HashDigits = 16;

// Lower case only, as QByteArray::toHex writes the digits.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Does Name end like a made-safe name? Such a name is made safe itself, so that no name taken as
// it is can equal the made-safe name of another.
bool LooksMadeSafe(const std::string& Name)
{
    // The prefix may be empty, so the shortest made-safe name is "~" and 16 digits, 17 bytes.
    if (Name.size() < HashDigits + 1) return false;
    const std::size_t at = Name.size() - HashDigits;
    if (Name[at - 1] != '~') return false;
    for (std::size_t i = at; i < Name.size(); ++i)
        if (!IsHex(Name[i])) return false;
    return true;
}

std::string ErrnoText(int Error) { return std::strerror(Error); }

// Day is set only once the shape fits: ten characters of date and four of ".log". A date that does
// not exist, such as 2026-02-30.log, has the shape but fails the last check.
bool IsDayFileName(const char* Name, QDate& Day)
{
    const std::string n(Name);
    if (n.size() != 14 || n.compare(10, 4, ".log") != 0) return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (n[i] < '0' || n[i] > '9') return false;
    if (n[4] != '-' || n[7] != '-') return false;
    Day = QDate::fromString(QString::fromLatin1(n.c_str(), 10), Qt::ISODate);
    return Day.isValid();
}

QDateTime WallNow()
{
    // The result is in local time, so a new day file begins at local midnight.
    return QDateTime::fromMSecsSinceEpoch(qnWallClock::MSecsSinceEpoch(qnWallClock::Now()));
}

// 2026-12-16T14:30:07+01:00: the local time with its offset from UTC, "+00:00" too.
std::string IsoTime(const QDateTime& Local)
{
    const int offset = Local.offsetFromUtc();
    // The sign is written apart from the digits, or an offset such as -00:30 would lose it in the
    // division. For -12600 s this gives 210 minutes, written as "-03:30".
    const int minutes = std::abs(offset) / 60;
    return Local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + (offset < 0 ? "-" : "+") +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0')).toStdString();
}

// Makes Path and its missing parents, each new one 0700.
bool MakePath(const std::string& Path)
{
    struct stat st {};
    // stat follows links, so a folder reached through a symbolic link counts as a folder here.
    if (::stat(Path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = Path.find_last_of('/');
    // The recursion ends at the first parent that exists; a slash at position 0 means the parent
    // is "/", which needs no making.
    if (slash != std::string::npos && slash > 0 && !MakePath(Path.substr(0, slash))) return false;
    // Another process may have made the folder since the stat, which is as good as making it here.
    return ::mkdir(Path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

TqnConversationLog::TqnConversationLog(std::string Root) : Root_(std::move(Root)) {}

TqnConversationLog::~TqnConversationLog() { CloseFile(); }

std::string TqnConversationLog::DefaultRoot()
{
    // The generic location does not contain the application's name, so the program's folder is
    // added by hand.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (data + QLatin1Char('/') + QLatin1String(ProgramFolder) + QLatin1Char('/') + QLatin1String(LogsFolder))
        .toLocal8Bit()
        .toStdString();
}

std::string TqnConversationLog::SafeName(const std::string& Name)
{
    // LooksMadeSafe is part of the test so that a bot who is really called "x~" and 16 hex digits
    // cannot share the folder of a name that was turned into exactly that.
    bool safe = !Name.empty() && Name.size() <= MaxNameBytes && Name != "." && Name != ".." && !LooksMadeSafe(Name);
    for (const char c : Name)
        if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) safe = false;
    if (safe) return Name;
    std::string out;
    for (const char c : Name) {
        if (out.size() == SafePrefixBytes) break;
        // A dot is kept only after the first byte, so the result is never a hidden name. "../x"
        // becomes "_._x", then "~" and the digits.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '@' || (c == '.' && !out.empty());
        out += plain ? c : '_';
    }
    // The hash is taken over the whole name, so names that differ only in replaced bytes or after
    // the 40th byte still get different folders.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray(Name.data(), static_cast<qsizetype>(Name.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    return out + "~" + hash.left(HashDigits).toStdString();
}

std::string TqnConversationLog::Escape(const std::string& Text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    for (const char ch : Text) {
        // As a signed char, a byte from 128 up would be negative, pass for a control byte and
        // index hex out of range. Unsigned, such bytes (UTF-8 letters) go through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 32 || c == 127) {
            out += "\\x";
            // High half first: a line feed, 10, becomes \x0A, and 27 becomes \x1B.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Returns false in every case, so that a caller can fail with "return Stop(...)". Only the first
// problem is kept and reported. Stopped_ is set before OnStop runs, so a Write made from the
// callback returns at once instead of failing again.
bool TqnConversationLog::Stop(const std::string& Problem)
{
    CloseFile();
    if (Stopped_) return false;
    Stopped_ = true;
    Problem_ = Problem;
    if (OnStop) OnStop(Problem_);
    return false;
}

void TqnConversationLog::CloseFile()
{
    if (Fd_ >= 0) ::close(Fd_);
    // With -1 here a second call does nothing, and the next Write opens its file anew.
    Fd_ = -1;
    FdPath_.clear();
}

bool TqnConversationLog::Start()
{
    if (Stopped_) return false;
    const std::size_t slash = Root_.find_last_of('/');
    // Splits off the last two folders. For "/home/u/.local/share/qnlClientU/logs" the base is
    // "/home/u/.local/share", then come "qnlClientU" and "logs", which are opened one below the
    // other. "/a/b" is refused, since its base would be empty.
    const std::size_t slash2 = slash == std::string::npos || slash == 0 ? std::string::npos
                                                                        : Root_.find_last_of('/', slash - 1);
    if (slash2 == std::string::npos || slash2 == 0) return Stop("the log folder " + Root_ + " is no full path");
    // The folders above the program's own are the user's, taken as they are.
    const std::string base = Root_.substr(0, slash2);
    if (!MakePath(base)) return Stop("the folder " + base + " cannot be made: " + ErrnoText(errno));
    // No O_NOFOLLOW here, unlike in OpenFolder: the user may have made this folder a link.
    const int b = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (b < 0) return Stop("the folder " + base + " cannot be opened: " + ErrnoText(errno));
    const int p = OpenFolder(b, Root_.substr(slash2 + 1, slash - slash2 - 1), Root_.substr(0, slash), true);
    ::close(b);
    // OpenFolder has already stopped the log with its own message.
    if (p < 0) return false;
    const int r = OpenFolder(p, Root_.substr(slash + 1), Root_, true);
    ::close(p);
    if (r < 0) return false;
    ::close(r);
    return true;
}

void TqnConversationLog::SetAccount(const std::string& Login, const std::string& Host)
{
    // Login and host are joined before they are made safe, so a "/" in either still gives a single
    // folder. A file open for the previous account is closed by the next Write, which sees that
    // the path differs.
    Account_ = SafeName(Login + "@" + Host);
}

std::string TqnConversationLog::DayFile(const std::string& Bot, const QDate& Day) const
{
    return Root_ + "/" + Account_ + "/" + SafeName(Bot) + "/" + Day.toString(Qt::ISODate).toStdString() + ".log";
}

// Works from the descriptor of the parent, so a folder renamed or replaced further up cannot
// redirect it; Path serves only the messages. The caller closes the returned descriptor and keeps
// ownership of Parent.
int TqnConversationLog::OpenFolder(int Parent, const std::string& Name, const std::string& Path, bool Make)
{
    // EEXIST is the usual case; what is there is checked below like a new folder.
    if (Make && ::mkdirat(Parent, Name.c_str(), 0700) != 0 && errno != EEXIST) {
        Stop("the folder " + Path + " cannot be made: " + ErrnoText(errno));
        return -1;
    }
    const int fd = ::openat(Parent, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept because building the message may change errno. A link in the last place is reported
        // as ELOOP or ENOTDIR, depending on the system, hence the test for both.
        const int e = errno;
        Stop(e == ELOOP || e == ENOTDIR ? "the folder " + Path + " is a symbolic link or no folder"
             : e == ENOENT              ? "the folder " + Path + " is gone"
                                        : "the folder " + Path + " cannot be opened: " + ErrnoText(e));
        return -1;
    }
    struct stat st {};
    // Asks about the opened descriptor and not the name, so the folder checked is the one used.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        Stop("the folder " + Path + " belongs to another user");
        return -1;
    }
    // Takes back wider rights a folder had before, say 0755, and restores bits the umask removed.
    if ((st.st_mode & 07777) != 0700) ::fchmod(fd, 0700);
    return fd;
}

bool TqnConversationLog::Write(const std::string& Bot, TDirection Direction, const std::string& Text)
{
    if (Stopped_) return false;
    // Read once: the file's name and the stamp in the line come from the same moment, so a message
    // at midnight cannot land in the wrong day's file.
    const QDateTime now = WallNow();
    const std::string path = DayFile(Bot, now.date());
    // A file removed while it was open (its folder gone) would swallow what follows.
    struct stat st {};
    // The path changes with the bot, the account or the day. A link count of 0 means that the open
    // file has no name left.
    if (Fd_ >= 0 && (path != FdPath_ || ::fstat(Fd_, &st) != 0 || st.st_nlink == 0)) CloseFile();
    if (Fd_ < 0) {
        // The root is not made here, only in Start: when it vanishes during the run the log stops,
        // while missing account and bot folders are made again.
        const int root = ::open(Root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return Stop(errno == ENOENT ? "the log folder " + Root_ + " is gone"
                                        : "the log folder " + Root_ + " cannot be opened: " + ErrnoText(errno));
        const std::string account = Root_ + "/" + Account_;
        const int a = OpenFolder(root, Account_, account, true);
        ::close(root);
        if (a < 0) return false;
        const std::string bot = SafeName(Bot);
        const int b = OpenFolder(a, bot, account + "/" + bot, true);
        ::close(a);
        if (b < 0) return false;
        const std::string name = now.date().toString(Qt::ISODate).toStdString() + ".log";
        // O_NONBLOCK keeps the open from hanging on a named pipe that has no reader; it fails
        // instead, or the check for a plain file below rejects it.
        const int fd = ::openat(b, name.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
        // Saved before close, which may overwrite errno.
        const int e = errno;
        ::close(b);
        if (fd < 0)
            return Stop(e == ELOOP ? "the log file " + path + " is a symbolic link"
                                   : "the log file " + path + " cannot be opened: " + ErrnoText(e));
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            return Stop("the log file " + path + " is no plain file of this user");
        }
        if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
        // Set only after all checks, so a failed attempt leaves no file marked as open.
        Fd_ = fd;
        FdPath_ = path;
    }
    const std::string line =
        IsoTime(now) + (Direction == TDirection::Received ? " in " : " out ") + Escape(Text) + "\n";
    // Where the line starts: a write that fails half-way (a full disk, the file size limit)
    // is taken back, so that the file always ends with a whole line.
    const off_t before = ::lseek(Fd_, 0, SEEK_END);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(Fd_, line.data() + done, line.size() - done);
        // Interrupted before a byte was written: the same part is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a general I/O error is reported for it.
            const int e = n < 0 ? errno : EIO;
            // If 20 bytes of a line reached a file of 1000, it is cut back to 1000. Nothing is cut
            // when no byte was written or the start is not known.
            if (done > 0 && before >= 0) {
                while (::ftruncate(Fd_, before) != 0 && errno == EINTR) {}
            }
            return Stop("writing " + path + " failed: " + ErrnoText(e));
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int TqnConversationLog::RemoveOlderThan(int Days)
{
    if (Days <= 0) return 0;
    // The day exactly Days back is still kept: on 31 January with 30 days, oldest is 1 January,
    // whose file stays, while that of 31 December goes.
    const QDate oldest = WallNow().date().addDays(-Days);
    int removed = 0;
    const int root = ::open(Root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A root that is missing or cannot be opened means nothing to remove; it does not stop the
    // log.
    if (root < 0) return 0;
    // root/account/bot/day.log; links are neither followed nor removed.
    const auto eachFolder = [](int Parent, const std::function<void(int)>& Do) {
        // closedir closes the descriptor it was given, so it gets a duplicate: Parent is still
        // needed for openat and is closed by its owner.
        DIR* d = ::fdopendir(::dup(Parent));
        if (!d) return;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const int fd = ::openat(Parent, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Plain files and links fail to open as folders and are passed over.
            if (fd < 0) continue;
            Do(fd);
            ::close(fd);
        }
        ::closedir(d);
    };
    eachFolder(root, [&](int Account) {
        eachFolder(Account, [&](int Bot) {
            DIR* d = ::fdopendir(::dup(Bot));
            if (!d) return;
            while (const dirent* e = ::readdir(d)) {
                QDate day;
                struct stat st {};
                if (!IsDayFileName(e->d_name, day) || day >= oldest) continue;
                if (::fstatat(Bot, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
                if (::unlinkat(Bot, e->d_name, 0) == 0) ++removed;
            }
            ::closedir(d);
        });
    });
    ::close(root);
    return removed;
}
