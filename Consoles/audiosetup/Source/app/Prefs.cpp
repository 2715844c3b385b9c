/*
 * Keeps a small preferences file as bytes in memory. PrefsStream appends and reads values at one
 * moving position, while Prefs fills it from disk on opening for reading or starts it empty for
 * writing. Nothing reaches the disk until ClosePrefs, so each OpenWritePrefs needs a ClosePrefs
 * after it, and values must be read back in the order they were put.
 */
#include "app/Prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CoreServices/Files.h"
#include "CoreServices/Folders.h"
#include "ui/utilities.h"

namespace tessaly
{
namespace
{
[[noreturn]] void FailFile(const std::string& what, const std::string& path, int status)
{
    throw LException(status, what + " \"" + path + "\" failed: " + std::strerror(errno));
}

// The byte-wise form of a stream failure: FWCnslError code 2.
[[noreturn]] void FailStream()
{
    // FailOSErr raises for a nonzero status; the throw after it keeps the promise of [[noreturn]]
    // should the call ever come back.
    FailOSErr(ioErr);
    throw LException(ioErr, "the preferences file could not be written");
}
} // namespace

void PrefsStream::PutStr(const char* text)
{
    fBytes.insert(fBytes.end(), text, text + std::strlen(text) + 1);
}

void PrefsStream::PutChar(char c)
{
    fBytes.push_back(uint8_t(c));
}

void PrefsStream::PutLong(int32_t value)
{
    const auto u = uint32_t(value);
    // Lowest byte first whatever the machine's own order: 260 (0x104) is stored as 04 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        fBytes.push_back(uint8_t(u >> shift));
}

bool PrefsStream::GetChar(char& c)
{
    if (fPos >= fBytes.size())
        return false;
    c = char(fBytes[fPos++]);
    return true;
}

bool PrefsStream::GetLong(int32_t& value)
{
    // The first test keeps the unsigned subtraction from wrapping. With three bytes left the read
    // fails and the position stays where it was.
    if (fPos > fBytes.size() || fBytes.size() - fPos < 4)
        return false;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | fBytes[fPos + size_t(i)];
    fPos += 4;
    value = int32_t(u);
    return true;
}

long PrefsStream::GetThruN(void* buffer, char terminator, long maxCount)
{
    auto* out = static_cast<uint8_t*>(buffer);
    long n = 0;
    while (n < maxCount && fPos < fBytes.size())
    {
        const uint8_t b = fBytes[fPos++];
        // The terminator is stored and counted too: from "AB", zero, "C" with a zero terminator
        // this returns 3 and the next read starts at "C". No zero is added when maxCount or the
        // end of the bytes comes first.
        out[n++] = b;
        if (char(b) == terminator)
            break;
    }
    return n;
}

Prefs::Prefs(const char* name)
{
    FSRef folder{};
    UInt8 path[1024] = {};
    if (OSErr e = FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &folder))
        throw LException(e, "the preferences folder could not be found");
    if (OSStatus e = FSRefMakePath(&folder, path, sizeof path))
        throw LException(e, "the preferences folder has no path");
    fPath = std::string(reinterpret_cast<const char*>(path)) + "/" + name;
}

Prefs Prefs::AtPath(const std::string& path)
{
    Prefs p;
    p.fPath = path;
    return p;
}

PrefsStream& Prefs::OpenReadPrefs()
{
    fWriting = false;
    fStream = PrefsStream();
    const int fd = open(fPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // O_CREAT makes a missing file, so ENOENT here means that a folder on the path is missing.
    if (fd < 0)
        FailFile("opening", fPath, errno == ENOENT ? fnfErr : ioErr);
    // Only the start of the file matters: the header with its text, and six numbers.
    uint8_t chunk[512];
    for (;;)
    {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        fStream.Bytes().insert(fStream.Bytes().end(), chunk, chunk + n);
        if (fStream.Bytes().size() >= 4096)
            break;
    }
    close(fd);
    return fStream;
}

PrefsStream& Prefs::OpenWritePrefs()
{
    fWriting = true;
    fStream = PrefsStream();
    return fStream;
}

void Prefs::ClosePrefs()
{
    if (!fWriting)
        return;
    // Cleared before any step can fail, so a second ClosePrefs does nothing instead of writing
    // again.
    fWriting = false;
    std::string temp = fPath + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        FailStream();
    const std::vector<uint8_t>& bytes = fStream.Bytes();
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // mkstemp makes the file readable by its owner alone, hence the fchmod; fsync puts the bytes
    // on disk before the rename makes them the real file.
    const bool written = done == bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write, and rename
    // runs only when everything before it succeeded.
    if (close(fd) != 0 || !written || rename(temp.c_str(), fPath.c_str()) != 0)
    {
        unlink(temp.c_str());
        FailStream();
    }
}
} // namespace tessaly
