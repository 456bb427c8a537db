#include "IniFile.h"

#include "untCalc1.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A section name that no real file carries: appended behind the file's text before parsing,
// it collects the comments after the last entry, which the parser would otherwise drop.
const char TrailerSection[] = "\x01\x02 trailing comments \x02\x01";

// Reads at most MaxFileSize bytes of a regular file. False when the file is missing,
// unreadable, not a regular file or too large; Text is then empty.
bool ReadBounded(const std::string& FileName, std::string& Text)
{
    Text.clear();
    // O_NONBLOCK: a FIFO in the file's place must not block the start.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size >= 0 && size_t(st.st_size) <= TIniFile::MaxFileSize;
    if (ok) {
        // Bounded even if the file grows while it is read.
        Text.resize(TIniFile::MaxFileSize + 1);
        size_t got = 0;
        while (got < Text.size()) {
            const ssize_t n = ::read(fd, Text.data() + got, Text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) { ok = false; break; }
            if (n == 0) break;
            got += size_t(n);
        }
        Text.resize(got);
        if (got > TIniFile::MaxFileSize) ok = false;
    }
    ::close(fd);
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

// Replaces FileName by a file holding Text, or leaves it untouched and returns false.
bool ReplaceFile(const std::string& FileName, const std::string& Text)
{
    // Through a symbolic link, replace the file it points to and keep the link.
    std::string target = FileName;
    if (char* real = ::realpath(FileName.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }

    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;

    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, Text) && ::fsync(fd) == 0;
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

std::string OneLine(std::string Value)
{
    for (char& c : Value)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return Value;
}

} // namespace

struct TIniFile::Data {
    CSimpleIniA Ini{false, false, false};
    std::string Trailer;
};

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)), FData(new Data)
{
    CSimpleIniA& ini = FData->Ini;
    ini.SetSpaces(false);
    ini.SetQuotes(false);
    ini.SetMultiLine(false);

    std::string text;
    if (!ReadBounded(FFileName, text)) return;
    // The parser stops at a NUL byte; the trailer section must follow what it reads.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    text += "\n[";
    text += TrailerSection;
    text += "]\n";
    if (ini.LoadData(text.data(), text.size()) < 0) {
        ini.Reset();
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

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const
{
    const char* value = FData->Ini.GetValue(Section.c_str(), Ident.c_str(), nullptr);
    if (!value) return Default;
    std::string v = Trim(value);
    // The cut may leave blanks at the end; trimmed again, the value reads the same after
    // it has been written back.
    if (v.size() > MaxValueLength) v = Trim(v.substr(0, MaxValueLength));
    return v;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                              int32_t Default) const
{
    return StrToIntDef(ReadString(Section, Ident, std::string()), Default);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value)
{
    FData->Ini.SetValue(Section.c_str(), Ident.c_str(), OneLine(Value).c_str());
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value)
{
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::UpdateFile()
{
    std::string text;
    bool ok = FData->Ini.Save(text, false) >= 0;
    if (ok && !FData->Trailer.empty()) {
        if (!text.empty()) text += "\n";
        text += FData->Trailer;
        text += "\n";
    }
    if (!ok || !ReplaceFile(FFileName, text))
        throw EIniFileException("Unable to write to " + FFileName);
}
