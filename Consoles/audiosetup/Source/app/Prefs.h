// The settings window's preferences file, "Orvo FireWire Console.prefs" in the user's
// preferences folder: a stream of bytes read whole when opened for reading, and written whole when
// closed after opening for writing, into a temporary file that then replaces the old one (so a
// failed write never loses the file that was there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PowerPlant/PP_Types.h"

namespace tessaly
{
constexpr char kPrefsFileName[] = "Orvo FireWire Console.prefs";
// The header text; the file holds it with its terminating zero byte (28 bytes).
constexpr char kPrefsHeader[] = "Orvo FIREWIRE CONSOLE PREFS";
constexpr size_t kPrefsHeaderSize = sizeof kPrefsHeader;
constexpr UInt8 kPrefsVersion = 4;
constexpr size_t kPrefsFileSize = 54;

// Bytes with a read position. 32-bit numbers travel in little-endian order. A read past the end
// reads nothing and says so.
class PrefsStream
{
public:
    void PutStr(const char* text); // the text and its zero byte
    void PutChar(char c);
    void PutLong(int32_t value);
    bool GetChar(char& c);
    bool GetLong(int32_t& value);
    // Reads up to and including the first terminator, at most maxCount bytes; the number read.
    long GetThruN(void* buffer, char terminator, long maxCount);
    long Size() const { return long(fBytes.size()); }

    std::vector<uint8_t>& Bytes() { return fBytes; }
    void Rewind() { fPos = 0; }

private:
    std::vector<uint8_t> fBytes;
    size_t fPos = 0;
};

class Prefs
{
public:
    // The file of that name in the user's preferences folder (made when it is missing).
    explicit Prefs(const char* name);
    // The file at a path (tests).
    static Prefs AtPath(const std::string& path);

    // Creates the file empty when it does not exist, reads it and returns the stream at its start.
    // A file-system failure raises LException with the system's status.
    PrefsStream& OpenReadPrefs();
    // An empty stream that ClosePrefs writes as the file's whole new content.
    PrefsStream& OpenWritePrefs();
    // After OpenWritePrefs: writes the stream to a temporary file beside the file and renames it
    // over the file; a failure raises FWCnslError code 2 and leaves the old file as it was.
    void ClosePrefs();
    const std::string& GetPath() const { return fPath; }

private:
    Prefs() = default;
    std::string fPath;
    PrefsStream fStream;
    bool fWriting = false;
};
} // namespace tessaly
