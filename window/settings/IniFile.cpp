// SPDX-License-Identifier: MIT
#include "IniFile.h"

#include "untCalc1.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A section name that no real file carries: appended behind the file's text before parsing,
// it collects the comments after the last entry, which the parser would otherwise drop.
const char TrailerSection[] = "\x01\x02 trailing comments \x02\x01";

// Longest chain of symbolic links followed, as the system's own limit.
constexpr int MaxLinkHops = 40;

std::string DirOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The file that FileName stands for. A symbolic link is followed only when it and every link
// after it belong to the user running the program, and so does the file at the end: another
// user who can write the folder must not steer the settings (with the scrambled password)
// into a file he reads, nor make the program rewrite a file of somebody else. False, with
// Problem set, when FileName must not be used.
bool Resolve(const std::string& FileName, std::string& Target, std::string& Problem)
{
    const uid_t me = ::geteuid();
    Target = FileName;
    bool linked = false;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(Target.c_str(), &st) != 0) return true;  // missing: the caller finds out
        if (!S_ISLNK(st.st_mode)) {
            if (linked && st.st_uid != me) {
                Problem = "it is a symbolic link to a file of another user";
                return false;
            }
            return true;
        }
        if (st.st_uid != me) {
            Problem = "it is a symbolic link that belongs to another user";
            return false;
        }
        if (hop == MaxLinkHops) {
            Problem = "it is a chain of too many symbolic links";
            return false;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(Target.c_str(), to.data(), to.size());
        if (n < 0 || size_t(n) >= to.size()) {
            Problem = "its symbolic link cannot be read";
            return false;
        }
        to.resize(size_t(n));
        Target = !to.empty() && to[0] == '/' ? to : DirOf(Target) + to;
        linked = true;
    }
}

// Reads at most MaxFileSize bytes of the regular file FileName stands for. A missing file
// reads as empty. False, with Problem set, when the file exists but cannot be taken as
// settings: then a save would destroy what it holds.
bool ReadBounded(const std::string& FileName, std::string& Text, std::string& Problem)
{
    Text.clear();
    std::string target;
    if (!Resolve(FileName, target, Problem)) return false;
    // O_NONBLOCK: a FIFO in the file's place must not block the start. O_NOFOLLOW: a link
    // put in the place of the checked file is not followed.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        Problem = errno == ELOOP ? std::string("it is a symbolic link that was changed while it was read")
                                 : std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = true;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Problem = "it is not a plain file";
        ok = false;
    } else if (st.st_size < 0 || size_t(st.st_size) > TIniFile::MaxFileSize) {
        Problem = "it is larger than 1 MiB";
        ok = false;
    }
    if (ok) {
        // Bounded even if the file grows while it is read.
        Text.resize(TIniFile::MaxFileSize + 1);
        size_t got = 0;
        while (got < Text.size()) {
            const ssize_t n = ::read(fd, Text.data() + got, Text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Problem = std::string("it cannot be read: ") + std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            got += size_t(n);
        }
        Text.resize(got);
        if (ok && got > TIniFile::MaxFileSize) {
            Problem = "it is larger than 1 MiB";
            ok = false;
        }
    }
    ::close(fd);
    // Text of another encoding, or no text at all: the reader would see only a part of it.
    if (ok && Text.size() >= 2 &&
        ((Text[0] == '\xFF' && Text[1] == '\xFE') || (Text[0] == '\xFE' && Text[1] == '\xFF'))) {
        Problem = "it is in UTF-16, not in 8-bit text";
        ok = false;
    } else if (ok && Text.find('\0') != std::string::npos) {
        Problem = "it holds a NUL byte, so it is not a text file";
        ok = false;
    }
    if (!ok) Text.clear();
    return ok;
}

bool WriteAll(int fd, const std::string& Text)
{
    size_t done = 0;
    while (done < Text.size()) {
        const ssize_t n = ::write(fd, Text.data() + done, Text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Replaces the file FileName stands for by a file holding Text, or leaves it untouched and
// returns false (with Problem set when the reason is more than a failed write).
bool ReplaceFile(const std::string& FileName, const std::string& Text, std::string& Problem)
{
    // Through an own symbolic link, replace the file it points to and keep the link.
    std::string target;
    if (!Resolve(FileName, target, Problem)) return false;

    // The file holds the scrambled password, which this program can unscramble: it stays
    // the owner's alone, also when it had been made readable to others.
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    if (existed) {
        if (!S_ISREG(st.st_mode)) return false;
        mode = st.st_mode & S_IRWXU;
    } else if (errno != ENOENT) {
        return false;
    }

    const std::string dir = DirOf(target);
    // mkostemp creates the file 0600: the password never stands in a file others can read,
    // not even in one left behind by a killed program.
    std::string temp = dir + "." + BaseOf(target) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;

    // The new file keeps the old one's owner and group where this process may give them (root
    // rewriting a user's file, a user keeping a group he is in): else the owner could no longer
    // read his own settings. Where it may not, the file becomes the writer's, as any new file.
    if (existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
    bool ok = WriteAll(fd, Text) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is in place whether or not this works.
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// The file FileName stands for already holds Text: nothing is rewritten or synced. It is
// made its owner's alone as ReplaceFile would make it, and whether ReplaceFile could replace
// it is checked by making (and removing at once) the temporary file it would write, so that
// a file that could not be saved is said as at any save.
bool KeepFile(const std::string& FileName, std::string& Problem)
{
    std::string target;
    if (!Resolve(FileName, target, Problem)) return false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string temp = DirOf(target) + "." + BaseOf(target) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(target.c_str(), st.st_mode & S_IRWXU) != 0)
        return false;
    return true;
}

// Is Name one of the temporary files ReplaceFile makes for the file named Base?
bool IsTemporaryOf(const std::string& Name, const std::string& Base)
{
    const std::string prefix = "." + Base + ".";
    if (Name.size() != prefix.size() + 6 || Name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < Name.size(); ++i) {
        const char c = Name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// A key line of an older file that begins with "[", "[::1]:7=...": the parser would take it
// for a section and put the lines after it there. Such a line (a "]" followed at once by
// a ":" and with an "=" after it) is read as a key, under this mark.
const char BracketKeyMark = '\x01';

// The text with every such line marked, so that the parser reads it as a key.
std::string MarkBracketKeys(const std::string& Text)
{
    std::string out;
    out.reserve(Text.size());
    size_t at = 0;
    while (at < Text.size()) {
        size_t end = Text.find('\n', at);
        if (end == std::string::npos) end = Text.size();
        size_t first = at;
        while (first < end && (Text[first] == ' ' || Text[first] == '\t')) ++first;
        if (first < end && Text[first] == '[') {
            const size_t close = Text.find(']', first);
            if (close != std::string::npos && close + 1 < end) {
                if (Text[close + 1] == ':' && Text.find('=', close) < end) {
                    out.append(Text, at, first - at);
                    out += BracketKeyMark;
                    at = first;
                }
            }
        }
        out.append(Text, at, end - at);
        if (end < Text.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

// The name under which the parser holds Ident.
std::string Held(const std::string& Ident)
{
    return !Ident.empty() && Ident[0] == '[' ? BracketKeyMark + Ident : Ident;
}

std::string OneLine(std::string Value)
{
    for (char& c : Value)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return Value;
}

}  // namespace

struct TIniFile::Data {
    // Multi-key: two lines with the same key both stay; a write replaces them by one.
    CSimpleIniA Ini{false, true, false};
    std::string Trailer;
    std::string Problem;   // why the file was not read; empty when it was read or is missing
    bool Existed = false;  // the file was there and read
    std::string Read;      // what it held then
};

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)), FData(new Data)
{
    CSimpleIniA& ini = FData->Ini;
    ini.SetSpaces(false);
    ini.SetQuotes(false);
    ini.SetMultiLine(false);

    std::string text;
    if (!ReadBounded(FFileName, text, FData->Problem)) return;
    struct stat st {};
    FData->Existed = ::stat(FFileName.c_str(), &st) == 0;
    FData->Read = text;
    // The parser stops at a NUL byte; the trailer section must follow what it reads.
    text = MarkBracketKeys(text);
    text += "\n[";
    text += TrailerSection;
    text += "]\n";
    if (ini.LoadData(text.data(), text.size()) < 0) {
        ini.Reset();
        FData->Problem = "it cannot be parsed";
        return;
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& s : sections) {
        if (std::strcmp(s.pItem, TrailerSection) == 0 && s.pComment) FData->Trailer = s.pComment;
    }
    ini.Delete(TrailerSection, nullptr);
}

TIniFile::~TIniFile() = default;

const std::string& TIniFile::Problem() const { return FData->Problem; }

int TIniFile::RemoveLeftovers(const std::string& FileName, int MinAgeSeconds)
{
    std::vector<std::string> places{FileName};
    std::string target;
    std::string problem;
    if (Resolve(FileName, target, problem) && target != FileName) places.push_back(target);
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    int removed = 0;
    for (const std::string& place : places) {
        const std::string dir = DirOf(place);
        const std::string base = BaseOf(place);
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            if (!IsTemporaryOf(e->d_name, base)) continue;
            const std::string path = dir + e->d_name;
            struct stat st {};
            // Only plain files of this user that no save is writing any more.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
                st.st_mtime > now - MinAgeSeconds)
                continue;
            if (::unlink(path.c_str()) == 0) ++removed;
        }
        ::closedir(d);
    }
    return removed;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const
{
    // Of two lines with the same key, the later one counts.
    const char* value = nullptr;
    int order = -1;
    if (const CSimpleIniA::TKeyVal* keys = FData->Ini.GetSection(Section.c_str())) {
        const auto [from, to] = keys->equal_range(CSimpleIniA::Entry(Held(Ident).c_str()));
        for (auto it = from; it != to; ++it)
            if (it->first.nOrder > order) {
                order = it->first.nOrder;
                value = it->second;
            }
    }
    if (!value) return Default;
    std::string v = Trim(value);
    // The cut may leave blanks at the end; trimmed again, the value reads the same after
    // it has been written back.
    if (v.size() > MaxValueLength) v = Trim(v.substr(0, MaxValueLength));
    return v;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(const std::string& Section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    const CSimpleIniA::TKeyVal* keys = FData->Ini.GetSection(Section.c_str());
    if (!keys) return out;
    std::vector<std::pair<CSimpleIniA::Entry, const char*>> lines(keys->begin(), keys->end());
    std::sort(lines.begin(), lines.end(),
              [](const auto& a, const auto& b) { return a.first.nOrder < b.first.nOrder; });
    for (const auto& [key, value] : lines) {
        if (out.size() >= MaxSectionKeys) break;
        std::string k = Trim(key.pItem);
        if (!k.empty() && k[0] == BracketKeyMark) k.erase(0, 1);
        std::string v = Trim(value);
        if (v.size() > MaxValueLength) v = Trim(v.substr(0, MaxValueLength));
        out.emplace_back(std::move(k), std::move(v));
    }
    return out;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const
{
    return StrToIntDef(ReadString(Section, Ident, std::string()), Default);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value)
{
    // A key already there keeps its spelling and its place.
    std::string key = Held(Ident);
    if (const CSimpleIniA::TKeyVal* keys = FData->Ini.GetSection(Section.c_str())) {
        const auto held = keys->find(CSimpleIniA::Entry(key.c_str()));
        if (held != keys->end()) key = held->first.pItem;
    }
    FData->Ini.SetValue(Section.c_str(), key.c_str(), OneLine(Value).c_str(), nullptr, true);
}

bool TIniFile::DeleteKey(const std::string& Section, const std::string& Ident)
{
    return FData->Ini.Delete(Section.c_str(), Held(Ident).c_str());
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value)
{
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::UpdateFile()
{
    std::string text;
    bool ok = FData->Ini.Save(text, false) >= 0;
    // A marked key line goes back as it stood.
    for (size_t at = text.find(BracketKeyMark); at != std::string::npos;
         at = text.find(BracketKeyMark, at + 1))
        if ((at == 0 || text[at - 1] == '\n') && at + 1 < text.size() && text[at + 1] == '[')
            text.erase(at, 1);
    if (ok && !FData->Trailer.empty()) {
        if (!text.empty()) text += "\n";
        text += FData->Trailer;
        text += "\n";
    }
    // A file that exists but could not be read is never replaced: what it holds would be lost.
    std::string problem = FData->Problem;
    // Unchanged: no rewrite and no sync of the disk (every start saves once).
    if (ok && problem.empty() && FData->Existed && text == FData->Read) {
        if (KeepFile(FFileName, problem)) return;
    } else if (ok && problem.empty() && ReplaceFile(FFileName, text, problem)) {
        return;
    }
    throw EIniFileException("Unable to write to " + FFileName + (problem.empty() ? "" : ": " + problem));
}
