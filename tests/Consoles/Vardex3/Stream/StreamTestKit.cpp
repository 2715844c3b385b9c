/*
 * Makes streams over given bytes, in memory or on a file in a scratch folder, and reads back what
 * they hold. Contents looks only at the latest stream from Make.
 */
#include "StreamTestKit.h"

#include "UString/UString.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

StreamTestKit::StreamTestKit()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "streamtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr)
    {
        throw std::runtime_error("no scratch folder");
    }
    fFolder = pattern;
}

StreamTestKit::~StreamTestKit()
{
    // With an error code, remove_all reports a file system failure without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
}

std::vector<StreamKind> StreamTestKit::Kinds()
{
    return {StreamKind::Memory, StreamKind::File};
}

std::unique_ptr<CBufferedStream> StreamTestKit::Make(StreamKind kind, std::string const& bytes,
                                                     long bufferSize)
{
    fKind = kind;
    if (kind == StreamKind::Memory)
    {
        auto stream = std::make_unique<MemoryStream>(bytes, bufferSize);
        // Borrowed: the caller owns the stream and must keep it alive while calling Contents.
        fMemory = stream.get();
        return stream;
    }
    // A new number per file keeps earlier streams' files intact.
    fPath = fFolder + "/file" + std::to_string(++fCount) + ".bin";
    {
        // The inner scope closes the file, so its bytes are written before the stream is made.
        std::ofstream out(fPath, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return std::make_unique<CFileStream>(Zorbine::FileSpecification(UString(fPath, UString::kUTF8Encoding)),
                                         bufferSize);
}

std::string StreamTestKit::Contents() const
{
    if (fKind == StreamKind::Memory)
    {
        return fMemory ? fMemory->Data() : std::string();
    }
    // Reads the disk, so bytes still in the stream's buffer do not show.
    std::ifstream in(fPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
