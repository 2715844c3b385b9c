// Stands in for the passthrough mixer tool in the tests: appends its program path and arguments, one
// to a line, then everything it reads on its standard input, to the file named by
// ORVO_MIXER_DOUBLE_OUT. With ORVO_MIXER_DOUBLE_QUIT_AFTER=n it stops reading and ends after n bytes.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* path = std::getenv("ORVO_MIXER_DOUBLE_OUT");
    if (!path)
        return 2;
    FILE* out = std::fopen(path, "a");
    if (!out)
        return 3;
    const char* quit = std::getenv("ORVO_MIXER_DOUBLE_QUIT_AFTER");
    long left = quit ? std::atol(quit) : -1;
    std::fprintf(out, "argc %d\nprogram %s\n", argc, argv[0]);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "arg %s\n", argv[i]);
    std::fflush(out);
    char buffer[4096];
    size_t n;
    while (left != 0 &&
           (n = std::fread(buffer, 1, left > 0 && size_t(left) < sizeof buffer ? size_t(left) : sizeof buffer,
                           stdin)) > 0)
    {
        std::fwrite(buffer, 1, n, out);
        std::fflush(out);
        if (left > 0)
            left -= long(n);
    }
    std::fclose(out);
    return 0;
}
