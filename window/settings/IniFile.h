// SPDX-License-Identifier: MIT
// The settings file layer: reads and writes a text or an integer by section and key in an
// INI file. Section and key names match ASCII case-insensitively. Writes are collected in
// memory and reach the disk in one atomic replacement by UpdateFile, which keeps what the
// file holds besides (other sections and keys, comments, their order).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Raised when the file cannot be written; the message is "Unable to write to <path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // Longest text a read returns, in bytes (longer values are cut).
    static constexpr size_t MaxValueLength = 2047;
    // A file larger than this (in bytes) is not read. A settings file is a few hundred bytes.
    static constexpr size_t MaxFileSize = 1024 * 1024;

    // Reads FileName once, now; reading never creates or changes the file. A missing file
    // reads as empty. A file that exists but is no settings text (larger than MaxFileSize,
    // holding a NUL byte, in UTF-16, not a plain file, unreadable) reads as empty too, and
    // Problem tells why. A symbolic link is followed only when it, the links after it and
    // the file at the end belong to the user running the program; otherwise Problem says so.
    explicit TIniFile(std::string FileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }
    // Why the existing file was not read, as a clause ("it is larger than 1 MiB"); empty when
    // it was read or is missing. UpdateFile never replaces such a file.
    const std::string& Problem() const;

    // Removes the temporary files that saves of FileName left behind when they were killed
    // (".<name>.XXXXXX" beside it), if they are plain files of this user not changed for
    // MinAgeSeconds (a running save is younger). Returns how many were removed.
    static int RemoveLeftovers(const std::string& FileName, int MinAgeSeconds = 60);

    // The value of Ident in Section, trimmed (bytes 0..32 at both ends) and cut to
    // MaxValueLength bytes; Default when the key is missing. A present empty value is "". Of
    // a key that stands on several lines, the last line's value.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // The keys of Section with their values (trimmed and cut as ReadString reads them), in
    // file order, each line of a key that stands twice too; at most MaxSectionKeys, so that a
    // huge section cannot make every start slow. A line that begins with "[" but goes on after
    // its "]" ("[::1]:7=...", as older versions wrote keys) is a key, not a section.
    std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& Section) const;
    static constexpr size_t MaxSectionKeys = 1000;
    // ReadString converted by StrToIntDef: decimal, or hex after "$"/"0x"; Default otherwise.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;

    // Sets Ident in Section in memory (added at the end of the section, or of the file for
    // a new section; a key that stands on several lines keeps the first, with Value). CR, LF and NUL bytes in Value are written as blanks so that a value
    // stays on its line. Nothing reaches the disk before UpdateFile.
    void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
    // Removes every line of Ident in Section from memory; false when there was none.
    bool DeleteKey(const std::string& Section, const std::string& Ident);
    // Writes Value as decimal text, negative numbers with a leading "-".
    void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);

    // Replaces the file with the current content: written to a temporary file beside it
    // (mode 0600 from its creation), flushed, then renamed over it. A new file gets mode
    // 0600; an existing one keeps its owner's permissions and loses those of group and
    // others (it holds the password), and keeps its owner and group where the process may
    // give them (root may; a user may keep a group he is in). On failure, and when Problem is set, the old file stays
    // as it was and EIniFileException is thrown ("Unable to write to <path>", followed by
    // ": " and the problem when there is one). A file that already holds the content is not
    // rewritten: only its permissions are made the owner's, and whether it could be replaced
    // is checked, so that it fails the same way.
    void UpdateFile();

private:
    struct Data;
    std::string FFileName;
    std::unique_ptr<Data> FData;
};
