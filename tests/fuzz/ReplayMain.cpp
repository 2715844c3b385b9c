// Replays the kept inputs of every fuzz target, without fuzzing: each file of a target's corpus
// folder goes once through the target's entry point, in name order. A fault aborts the program
// under the sanitizers, and the file last named on stdout is the one that caused it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each target's LLVMFuzzerTestOneInput, renamed for this program by the build.
#define ORVO_FUZZ_TARGETS(X)                                                                                 \
    X(OSCPacket)                                                                                             \
    X(Configurations)                                                                                        \
    X(LegacyImportFW)                                                                                        \
    X(LegacyImportQL)                                                                                        \
    X(ParamProtocol)                                                                                         \
    X(NaprilBlob)                                                                                            \
    X(NaprilFirmware)                                                                                        \
    X(SurfaceMidi)

#define ORVO_DECLARE(name) extern "C" int OrvoFuzz##name(const uint8_t* data, size_t size);
ORVO_FUZZ_TARGETS(ORVO_DECLARE)

namespace
{
struct Target
{
    const char* name;
    int (*function)(const uint8_t*, size_t);
};

#define ORVO_ENTRY(name) {#name, &OrvoFuzz##name},
constexpr Target kTargets[] = {ORVO_FUZZ_TARGETS(ORVO_ENTRY)};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s TARGET CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const Target* target = nullptr;
    for (Target const& t : kTargets)
        if (std::strcmp(t.name, argv[1]) == 0)
            target = &t;
    if (target == nullptr)
    {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(argv[2], error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    if (error || files.empty())
    {
        std::fprintf(stderr, "no corpus files in %s\n", argv[2]);
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (auto const& file : files)
    {
        std::printf("%s %s\n", target->name, file.filename().c_str());
        std::fflush(stdout);
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        target->function(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
