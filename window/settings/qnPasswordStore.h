// SPDX-License-Identifier: MIT
// Where the password is kept: the rules the settings file follows for its "Password" and
// "PasswordStore" keys, apart from the keyring itself, so that they can be checked on their
// own (the settings fuzzer does).
#pragma once

#include <string>

namespace qnPasswordStore {

enum class TStore { Keyring, File };

// The values of "PasswordStore".
constexpr const char* KeyringValue = "keyring";
constexpr const char* FileValue = "file";

// "file" (in any letter case) keeps the password in the settings file; anything else, a
// missing key included (a file of an older version), prefers the keyring.
TStore ParseStore(const std::string& Value);
const char* StoreValue(TStore Store);
// A value the key may hold: "keyring" or "file" in any letter case, or none (an older file).
bool IsStoreValue(const std::string& Value);

// What the keyring is known to do with the password of this run.
enum class TKeyring {
    Holds,    // it holds this very password for this account
    Pending,  // asked, not answered yet
    Failed,   // none answered, or it refused: the file keeps the password this run
};

// What a save writes: the password scrambled into the file (InFile), or nothing there; and
// the store named in the file.
struct TFields {
    bool InFile;
    TStore Store;
};

// The file names the store the user prefers, whatever this run could do: a keyring that is
// locked, refused or missing once does not turn a keyring user into a file user for good.
// An empty password is nothing to keep (an entry the keyring could not give back is never
// overwritten). A password the keyring holds is blanked in the file. Otherwise the file
// keeps it, scrambled: as the user chose, or because no keyring took it (the next start
// gives it to the keyring again), or until the keyring has answered.
inline TFields FieldsFor(const std::string& Password, TStore Preferred, TKeyring Keyring)
{
    if (Password.empty()) return {false, Preferred};
    if (Preferred == TStore::File) return {true, TStore::File};
    return {Keyring != TKeyring::Holds, TStore::Keyring};
}

// The keyring is asked for the password at start when the file holds none and names a
// store (StoreValue, the key's text, not empty): "keyring" as a save wrote it, or "file"
// set by hand to take the password out of the keyring into the file. A password the file
// holds (an older file, or one edited by hand) wins; a file without the key comes from a
// version before the keyring, which had nothing there.
inline bool ReadFromKeyring(const std::string& FilePassword, const std::string& StoreValue)
{
    return FilePassword.empty() && !StoreValue.empty();
}

inline TStore ParseStore(const std::string& Value)
{
    if (Value.size() != 4) return TStore::Keyring;
    for (size_t i = 0; i < 4; ++i)
        if ((Value[i] | 0x20) != FileValue[i]) return TStore::Keyring;
    return TStore::File;
}

inline const char* StoreValue(TStore Store) { return Store == TStore::File ? FileValue : KeyringValue; }

inline bool IsStoreValue(const std::string& Value)
{
    if (Value.empty()) return true;
    if (Value.size() != 7) return ParseStore(Value) == TStore::File;
    for (size_t i = 0; i < 7; ++i)
        if ((Value[i] | 0x20) != KeyringValue[i]) return false;
    return true;
}

}  // namespace qnPasswordStore
