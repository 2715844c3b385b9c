// Stands in for the passthrough mixer tool in the tests: writes its program path and arguments, one
// to a line, then everything it reads on its
// standard input, to the file named by ORVO_MIXER_DOUBLE_OUT.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* path = std::getenv("ORVO_MIXER_DOUBLE_OUT");
    if (!path)
        return 2;
    FILE* out = std::fopen(path, "w");
    if (!out)
        return 3;
    std::fprintf(out, "argc %d\nprogram %s\n", argc, argv[0]);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "arg %s\n", argv[i]);
    std::fflush(out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
    {
        std::fwrite(buffer, 1, n, out);
        std::fflush(out);
    }
    std::fclose(out);
    return 0;
}
