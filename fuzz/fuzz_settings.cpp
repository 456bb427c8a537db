// SPDX-License-Identifier: MIT
// Fuzzes the settings file: the input is the file's bytes. Checked:
//   - the INI layer reads every key the file names without trouble: values trimmed, at most
//     2047 bytes, integers as the conversion with a default reads the text;
//   - a file the program cannot take as settings (over the size limit: input starting "#big"
//     is repeated past it; a NUL byte; UTF-16) is not read at all, and never written: the save
//     fails and the file keeps its bytes, the settings' load says why and their saves write
//     nothing;
//   - writing keeps every value the file held, and a written value reads back trimmed and on
//     its own line;
//   - the settings (TqnSettings, no window) take what the INI layer reads: HeartBeat within
//     10..1000, the place at least 0, texts at most 2047 bytes, the host trimmed;
//   - a save of the values as the window gathers them then a load gives the same values and
//     place, and keeps the keys the settings do not own;
//   - the password's store, without a keyring (the fuzzer has none): a password is written
//     scrambled, none is written empty, the store the file named kept ("keyring" when it named
//     none or another); and the rules of the keyring store for every state of the keyring: a
//     password is never dropped (in the file unless the keyring holds it), blanked only where
//     the keyring holds it, never sent there against "PasswordStore=file", and the store named
//     is always the one the file named.
#include "EncryptIt.h"
#include "IniFile.h"
#include "qnConversationLog.h"
#include "qnPasswordStore.h"
#include "qnSettings.h"
#include "qnlSettingsKey.h"
#include "untCalc1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#define CHECK(c)                                                                                             \
    do {                                                                                                     \
        if (!(c)) {                                                                                          \
            std::fprintf(stderr, "fuzz_settings: check failed at line %d: %s\n", __LINE__, #c);              \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

namespace {

using Key = std::pair<std::string, std::string>;  // section, name

const char MissingValue[] = "\x01(missing)";

struct Harness {
    QTemporaryDir* Dir = nullptr;
    std::string Path;
};
Harness* H = nullptr;

std::string ReadFile()
{
    std::string bytes;
    if (std::FILE* f = std::fopen(H->Path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void WriteFile(const std::string& Bytes)
{
    std::FILE* f = std::fopen(H->Path.c_str(), "wb");
    CHECK(f);
    CHECK(std::fwrite(Bytes.data(), 1, Bytes.size(), f) == Bytes.size());
    CHECK(std::fclose(f) == 0);
}

// Section and key names the file seems to hold, read loosely: "[name]" lines and the text
// before "=" on other lines. Bounded, so that an input cannot make the check quadratic.
std::vector<Key> NamedKeys(const std::string& Text)
{
    std::vector<std::string> sections{""};
    std::vector<std::string> names;
    size_t start = 0;
    while (start < Text.size() && sections.size() < 16 && names.size() < 16) {
        size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = Text.size();
        const std::string line = Trim(Text.substr(start, end - start));
        start = end + 1;
        if (line.size() > 1 && line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string::npos) sections.push_back(Trim(line.substr(1, close - 1)));
        } else if (const size_t eq = line.find('='); eq != std::string::npos && eq > 0) {
            names.push_back(Trim(line.substr(0, eq)));
        }
    }
    std::vector<Key> keys;
    for (const std::string& s : sections)
        for (const std::string& n : names) keys.push_back({s, n});
    for (const char* n : {"wndMain", "HeartBeat"}) keys.push_back({"Parameters", n});
    for (const char* n : {"HeartBeat", "Login", "Password", "PasswordStore", "Host", "Port", "TLS",
                          "KeepConversation", "Timestamps", "Log", "LogDays", "Notify", "Reconnect",
                          "AutoConnect"})
        keys.push_back({"Client", n});
    return keys;
}

bool SameKey(const Key& A, const Key& B)
{
    return SameTextAscii(A.first, B.first) && SameTextAscii(A.second, B.second);
}

bool OwnedBySettings(const Key& K)
{
    static const Key owned[] = {{"Parameters", "wndMain"},  {"Client", "HeartBeat"},     {"Client", "Login"},
                                {"Client", "Password"},     {"Client", "PasswordStore"}, {"Client", "Host"},
                                {"Client", "Port"},         {"Client", "TLS"},           {"Client", "KeepConversation"},
                                {"Client", "Timestamps"},   {"Client", "Log"},           {"Client", "LogDays"},
                                {"Client", "Notify"},       {"Client", "Reconnect"},     {"Client", "AutoConnect"}};
    return std::any_of(std::begin(owned), std::end(owned), [&](const Key& o) { return SameKey(K, o); });
}

std::vector<std::string> ReadAll(const TIniFile& Ini, const std::vector<Key>& Keys)
{
    std::vector<std::string> values;
    for (const Key& k : Keys) {
        const std::string v = Ini.ReadString(k.first, k.second, MissingValue);
        if (v != MissingValue) {
            CHECK(v.size() <= TIniFile::MaxValueLength);
            CHECK(Trim(v) == v);
            CHECK(v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
            CHECK(Ini.ReadInteger(k.first, k.second, 7) == StrToIntDef(v, 7));
        } else {
            CHECK(Ini.ReadInteger(k.first, k.second, 7) == 7);
        }
        values.push_back(v);
    }
    return values;
}

struct Loaded {
    int32_t HeartBeat;
    int32_t Left, Top;
    std::string Login, Password, Host;
    int32_t Port;
    bool operator==(const Loaded& o) const
    {
        return HeartBeat == o.HeartBeat && Left == o.Left && Top == o.Top && Login == o.Login &&
               Password == o.Password && Host == o.Host && Port == o.Port;
    }
};

Loaded Load(TqnSettings& S, bool Unreadable)
{
    CHECK(S.Load(H->Path) != Unreadable);
    CHECK(S.Problem().empty() != Unreadable);
    return {S.HeartBeat, S.Left, S.Top, S.Login, S.Password, S.Host, S.Port};
}

// A save of the values as the window gathers them before it is shown, with no keyring: the
// file keeps the password unless there is none.
void Save(TqnSettings& S)
{
    using namespace qnPasswordStore;
    const TFields f = FieldsFor(S.Password, ParseStore(S.PasswordStore), TKeyring::Failed);
    if (!f.InFile) S.Password.clear();
    S.PasswordStore = StoreValue(f.Store);
    S.Save(H->Path, {S.Left, S.Top, 461, 331, false, true});
}

// The value a key had in Values (read for Keys), or Default when it was missing.
std::string ValueOf(const std::vector<Key>& Keys, const std::vector<std::string>& Values, const Key& Wanted,
                    const std::string& Default)
{
    for (size_t i = 0; i < Keys.size(); ++i)
        if (SameKey(Keys[i], Wanted)) return Values[i] == MissingValue ? Default : Values[i];
    return Default;
}

// The INI layer alone on the file; returns what it read for Keys. (Every TIniFile reads the
// file into a buffer of the size limit, so the checks make as few of them as they can.)
std::vector<std::string> CheckIniLayer(const std::string& Text, const std::vector<Key>& Keys, bool Unreadable)
{
    std::vector<std::string> before;
    {
        TIniFile ini(H->Path);
        before = ReadAll(ini, Keys);
        CHECK(ini.Problem().empty() != Unreadable);
        if (Unreadable) {
            for (const std::string& v : before) CHECK(v == MissingValue);
            // Never replaced: what the file holds would be lost.
            const std::string bytes = ReadFile();
            ini.WriteString("Client", "Login", "x");
            bool refused = false;
            try {
                ini.UpdateFile();
            } catch (const EIniFileException&) {
                refused = true;
            }
            CHECK(refused);
            CHECK(ReadFile() == bytes);
            return before;
        }
        // Written back unchanged, the file reads the same.
        ini.UpdateFile();
    }
    // One value written: it reads back trimmed and on one line; every other value stays.
    std::string value = Text.substr(Text.size() - std::min<size_t>(Text.size(), 80));
    {
        TIniFile ini(H->Path);
        CHECK(ReadAll(ini, Keys) == before);
        ini.WriteString("Client", "Login", value);
        ini.UpdateFile();
    }
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const TIniFile ini(H->Path);
    CHECK(ini.ReadString("Client", "Login", MissingValue) == Trim(value));
    const std::vector<std::string> after = ReadAll(ini, Keys);
    for (size_t i = 0; i < Keys.size(); ++i)
        if (!SameKey(Keys[i], {"Client", "Login"})) CHECK(after[i] == before[i]);
    return before;
}

// The store's rules for Password, whatever the keyring does, with the store the file named.
void CheckPasswordStore(const std::string& Password, const std::string& Named)
{
    using namespace qnPasswordStore;
    const TStore preferred = ParseStore(Named);
    CHECK((preferred == TStore::File) == SameTextAscii(Trim(Named), FileValue));
    CHECK(ReadFromKeyring(Password, Named) == (Password.empty() && !Named.empty()));
    for (const TKeyring state : {TKeyring::Holds, TKeyring::Pending, TKeyring::Failed}) {
        const TFields f = FieldsFor(Password, preferred, state);
        if (Password.empty()) {
            CHECK(!f.InFile && f.Store == preferred);  // nothing to keep, the keyring untouched
            continue;
        }
        // Never dropped: the file keeps it unless the keyring holds it and is the store.
        CHECK(f.InFile || (state == TKeyring::Holds && f.Store == TStore::Keyring));
        if (preferred == TStore::File) CHECK(f.InFile && f.Store == TStore::File);
        CHECK(f.Store == preferred);
        if (state == TKeyring::Failed) CHECK(f.InFile);
        if (state == TKeyring::Pending) CHECK(f.InFile);
    }
}

// The settings' load and save on the file, whose values for Keys are File.
void CheckSettings(const std::vector<Key>& Keys, const std::vector<std::string>& File, bool Unreadable)
{
    TqnSettings settings;
    const Loaded a = Load(settings, Unreadable);
    CHECK(a.HeartBeat >= 10 && a.HeartBeat <= 1000);
    CHECK(a.Left >= 0 && a.Top >= 0);
    CHECK(a.Login.size() <= TIniFile::MaxValueLength);
    CHECK(a.Password.size() <= TIniFile::MaxValueLength);
    CHECK(a.Host.size() <= TIniFile::MaxValueLength && Trim(a.Host) == a.Host);
    CHECK(a.Login == ValueOf(Keys, File, {"Client", "Login"}, ""));
    CHECK(a.Host == ValueOf(Keys, File, {"Client", "Host"}, ""));
    CHECK(a.Port == StrToIntDef(ValueOf(Keys, File, {"Client", "Port"}, ""), 0));
    CHECK(a.HeartBeat ==
          std::clamp<int32_t>(StrToIntDef(ValueOf(Keys, File, {"Client", "HeartBeat"}, ""), 10), 10, 1000));
    if (Unreadable) {
        CHECK(a == (Loaded{10, 0, 0, "", "", "", 0}));
        CHECK(settings.KeepsFile());
        const std::string bytes = ReadFile();
        Save(settings);
        CHECK(ReadFile() == bytes);
        return;
    }

    CheckPasswordStore(a.Password, ValueOf(Keys, File, {"Client", "PasswordStore"}, ""));
    Save(settings);
    {
        using namespace qnPasswordStore;
        const TIniFile saved(H->Path);
        const TStore named = ParseStore(ValueOf(Keys, File, {"Client", "PasswordStore"}, ""));
        const std::string password = saved.ReadString("Client", "Password", MissingValue);
        const std::string store = saved.ReadString("Client", "PasswordStore", MissingValue);
        if (a.Password.empty()) {
            CHECK(password.empty());
            CHECK(store == StoreValue(named));
        } else {
            CHECK(password == EncryptToHex(a.Password, qnlSettingsKey::StartKey, qnlSettingsKey::Multiplier,
                                           qnlSettingsKey::Increment));
            CHECK(store == StoreValue(named));
        }
    }
    {
        // The switches are written back as 0 or 1, the log's days as the number read.
        const TIniFile saved(H->Path);
        for (const auto& [name, fallback] : {std::pair{"TLS", 0}, {"KeepConversation", 0}, {"Timestamps", 0},
                                             {"Log", 0}, {"Notify", 1}, {"Reconnect", 0}, {"AutoConnect", 0}}) {
            const bool on = StrToIntDef(ValueOf(Keys, File, {"Client", name}, ""), fallback) != 0;
            CHECK(saved.ReadString("Client", name, MissingValue) == (on ? "1" : "0"));
        }
        CHECK(saved.ReadString("Client", "LogDays", MissingValue) ==
              std::to_string(StrToIntDef(ValueOf(Keys, File, {"Client", "LogDays"}, ""),
                                         TqnConversationLog::DefaultKeepDays)));
    }
    TqnSettings again;
    const Loaded b = Load(again, false);
    CHECK(a == b);
    // The keys the window does not own are kept as they were.
    const TIniFile ini(H->Path);
    const std::vector<std::string> kept = ReadAll(ini, Keys);
    for (size_t i = 0; i < Keys.size(); ++i)
        if (!OwnedBySettings(Keys[i])) CHECK(kept[i] == File[i]);
    CHECK(QFileInfo(QString::fromStdString(H->Path)).size() <= qint64(TIniFile::MaxFileSize));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
    (void)Argc;
    (void)Argv;
    H = new Harness;
    // Every input is written several times with a flush to the disk: a memory file system
    // makes that cheap where there is one.
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    H->Dir = new QTemporaryDir(base + QStringLiteral("/fuzz_settings-XXXXXX"));
    CHECK(H->Dir->isValid());
    const QString path = H->Dir->filePath(QStringLiteral("qnlClientU.ini"));
    H->Path = QFile::encodeName(path).toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::string text(reinterpret_cast<const char*>(Data), Size);
    const bool big = text.rfind("#big", 0) == 0;
    std::string file = text;
    if (big)
        while (file.size() <= TIniFile::MaxFileSize) file += text + "\n";
    // What the INI layer parses: the text up to a NUL.
    const std::vector<Key> keys = NamedKeys(text.substr(0, text.find('\0')));

    // What the program cannot take as settings text: too large, a NUL byte, UTF-16.
    const bool unreadable = big || file.find('\0') != std::string::npos ||
                            (file.size() >= 2 && ((file[0] == '\xFF' && file[1] == '\xFE') ||
                                                  (file[0] == '\xFE' && file[1] == '\xFF')));

    WriteFile(file);
    const std::vector<std::string> values = CheckIniLayer(text, keys, unreadable);
    WriteFile(file);
    CheckSettings(keys, values, unreadable);
    return 0;
}
