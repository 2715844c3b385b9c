// Sound files of the play and record commands: WAV, AIFF and FLAC through libsndfile, and raw
// 32-bit floats (this machine's byte order, interleaved) for a name ending in ".raw". Reading and
// writing go a block at a time, so that a file of any length costs the same memory.
#pragma once

#include <cstddef>
#include <string>

struct sf_private_tag;

class SoundFile
{
public:
    SoundFile() = default;
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Opens a file to read. A raw file has no header: it is taken to hold rawChannels channels at
    // rawRate, and must be whole frames of them. False with the reason in error.
    bool OpenToRead(const std::string& path, unsigned rawChannels, double rawRate, std::string& error);
    // Makes a file to write, its kind by the name's ending (.wav, .aif/.aiff, .flac, .raw): 32-bit
    // floats, FLAC 24-bit integers. False with the reason in error.
    bool OpenToWrite(const std::string& path, unsigned channels, double rate, std::string& error);
    // Finishes the file (its header says how long it is); false when that failed.
    bool Close();

    unsigned Channels() const { return fChannels; }
    double Rate() const { return fRate; }
    // Frames in a file being read.
    size_t Frames() const { return fFrames; }

    // Reads up to frames whole frames; how many came (0 at the end or on an error).
    size_t Read(float* samples, size_t frames);
    // Writes frames whole frames; false when the file did not take them all.
    bool Write(const float* samples, size_t frames);
    std::string LastError() const;

    // The endings a recording may have, for messages.
    static const char* WritableKinds() { return ".wav, .aif, .aiff, .flac or .raw"; }

private:
    sf_private_tag* fFile = nullptr;
    unsigned fChannels = 0;
    double fRate = 0;
    size_t fFrames = 0;
};
