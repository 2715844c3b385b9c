/*
 * Opens a sound file through libsndfile and moves interleaved float frames in or out of it. When
 * writing, the ending of the path picks the format; when reading, only "raw" matters, since
 * libsndfile recognises the other kinds from their contents. Both open calls set fFile, fChannels
 * and fRate, on which the later calls work. Neither closes an fFile that is already set, so use
 * one object for one file.
 */
#include "SoundFile.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace
{
// Lower-cases what follows the last dot of the last path component: "a/Take.WAV" gives "wav",
// while "a.b/take" gives "" because its dot comes before the slash.
std::string Ending(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

bool IsRaw(const std::string& path)
{
    return Ending(path) == "raw";
}
} // namespace

SoundFile::~SoundFile()
{
    if (fFile)
        sf_close(fFile);
}

bool SoundFile::OpenToRead(const std::string& path, unsigned rawChannels, double rawRate, std::string& error)
{
    SF_INFO info{};
    if (IsRaw(path))
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
        {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        // Two channels make 8-byte frames, so 24 bytes are three frames and 20 bytes are refused.
        // The zero test has to come before the remainder, which would otherwise divide by zero.
        const size_t frameBytes = size_t(rawChannels) * sizeof(float);
        if (st.st_size <= 0 || frameBytes == 0 || size_t(st.st_size) % frameBytes != 0)
        {
            error = path + " is not whole frames of " + std::to_string(rawChannels) +
                    " 32-bit float channels (" + std::to_string(st.st_size) + " bytes)";
            return false;
        }
        info.format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
        info.channels = int(rawChannels);
        info.samplerate = int(rawRate);
    }
    fFile = sf_open(path.c_str(), SFM_READ, &info);
    if (!fFile)
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            error = "cannot open " + path + ": " + std::strerror(errno);
        else
            error = "cannot read " + path + ": " + sf_strerror(nullptr) +
                    " (sound files are WAV, AIFF or FLAC; raw 32-bit floats end in .raw)";
        return false;
    }
    if (info.channels <= 0 || info.frames <= 0)
    {
        error = path + " holds no frames";
        return false;
    }
    fChannels = unsigned(info.channels);
    // SF_INFO holds whole Hz, so a raw file keeps the caller's exact rate instead of the truncated
    // one.
    fRate = IsRaw(path) ? rawRate : double(info.samplerate);
    fFrames = size_t(info.frames);
    return true;
}

bool SoundFile::OpenToWrite(const std::string& path, unsigned channels, double rate, std::string& error)
{
    const std::string ending = Ending(path);
    SF_INFO info{};
    info.channels = int(channels);
    info.samplerate = int(rate);
    if (ending == "wav")
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    else if (ending == "aif" || ending == "aiff")
        info.format = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    else if (ending == "flac")
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    else if (ending == "raw")
        info.format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    else
    {
        error = "cannot tell what kind of file " + path + " is to be: its name ends in " + WritableKinds();
        return false;
    }
    // Checked before sf_open, so that a refused mix of channels, rate and format leaves a file
    // already at path untouched.
    if (!sf_format_check(&info))
    {
        error = "cannot write " + std::to_string(channels) + " channels at " + std::to_string(int(rate)) +
                " Hz into ." + ending + " (FLAC holds at most 8 channels; choose some with --channels)";
        return false;
    }
    fFile = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!fFile)
    {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // The header follows every write: a take stays a readable file whenever the program ends.
    sf_command(fFile, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // Integer samples: what lies beyond full scale is held at it rather than wrapped round.
    sf_command(fFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    fChannels = channels;
    fRate = rate;
    return true;
}

bool SoundFile::Close()
{
    if (!fFile)
        return true;
    const int r = sf_close(fFile);
    // Cleared whatever the result, so that the destructor does not close the handle again.
    fFile = nullptr;
    return r == 0;
}

size_t SoundFile::Read(float* samples, size_t frames)
{
    if (!fFile)
        return 0;
    const sf_count_t n = sf_readf_float(fFile, samples, sf_count_t(frames));
    return n > 0 ? size_t(n) : 0;
}

bool SoundFile::Write(const float* samples, size_t frames)
{
    return fFile && sf_writef_float(fFile, samples, sf_count_t(frames)) == sf_count_t(frames);
}

std::string SoundFile::LastError() const
{
    return sf_strerror(fFile);
}
