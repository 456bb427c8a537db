// The settings file layer: reads and writes a text or an integer by section and key in an
// INI file. Section and key names match ASCII case-insensitively. Writes are collected in
// memory and reach the disk in one atomic replacement by UpdateFile, which keeps what the
// file holds besides (other sections and keys, comments, their order).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Raised when the file cannot be written; the message is "Unable to write to <path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // Longest text a read returns, in bytes (longer values are cut).
    static constexpr size_t MaxValueLength = 2047;
    // A file larger than this (in bytes) is not read: every read gives its default, and the
    // next UpdateFile replaces it. A settings file is a few hundred bytes.
    static constexpr size_t MaxFileSize = 1024 * 1024;

    // Reads FileName once, now. A missing, unreadable, non-regular or oversized file reads
    // as empty; reading never creates or changes the file.
    explicit TIniFile(std::string FileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    // The value of Ident in Section, trimmed (bytes 0..32 at both ends) and cut to
    // MaxValueLength bytes; Default when the key is missing. A present empty value is "".
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // ReadString converted by StrToIntDef: decimal, or hex after "$"/"0x"; Default otherwise.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                        int32_t Default) const;

    // Sets Ident in Section in memory (added at the end of the section, or of the file for
    // a new section). CR, LF and NUL bytes in Value are written as blanks so that a value
    // stays on its line. Nothing reaches the disk before UpdateFile.
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    // Writes Value as decimal text, negative numbers with a leading "-".
    void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);

    // Replaces the file with the current content: written to a temporary file beside it,
    // flushed, then renamed over it. A new file gets mode 0600, an existing one keeps its
    // mode. On failure the old file stays as it was and EIniFileException is thrown.
    void UpdateFile();

private:
    struct Data;
    std::string FFileName;
    std::unique_ptr<Data> FData;
};
