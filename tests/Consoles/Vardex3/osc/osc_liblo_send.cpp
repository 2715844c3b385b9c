// A small OSC client on liblo, sharing no code with the console: sends one message with one float
// argument to a console's OSC server over UDP (or TCP) and exits.
#include <lo/lo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The stream is the caller's choice: standard output for a requested help text, standard error
// after wrong arguments.
void Usage(FILE* to)
{
    std::fputs("usage: osc_liblo_send [--tcp] HOST PORT ADDRESS VALUE\n"
               "Sends the OSC message ADDRESS with the float VALUE to HOST:PORT (UDP unless --tcp).\n",
               to);
}
} // namespace

// Exits with 0 after sending or showing the help, 1 when liblo cannot make the address or send,
// and 2 when the arguments are wrong.
int main(int argc, char** argv)
{
    int protocol = LO_UDP;
    // Index of HOST in argv. It moves to 2 behind --tcp, so the four arguments mean argc is 5
    // without the option and 6 with it.
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0)
    {
        Usage(stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--tcp") == 0)
    {
        protocol = LO_TCP;
        first = 2;
    }
    if (argc - first != 4)
    {
        std::fputs("osc_liblo_send: expected HOST PORT ADDRESS VALUE\n", stderr);
        Usage(stderr);
        return 2;
    }
    char* end = nullptr;
    const float value = std::strtof(argv[first + 3], &end);
    // Both ends are checked: an empty argument leaves end at the start, and "1.5x" stops at the x.
    // Either way the text is not wholly a number.
    if (end == argv[first + 3] || *end != '\0')
    {
        std::fprintf(stderr, "osc_liblo_send: \"%s\" is not a number\n", argv[first + 3]);
        return 2;
    }
    if (argv[first + 2][0] != '/')
    {
        std::fprintf(stderr, "osc_liblo_send: the address \"%s\" does not start with /\n", argv[first + 2]);
        return 2;
    }
    lo_address target = lo_address_new_with_proto(protocol, argv[first], argv[first + 1]);
    if (target == nullptr)
    {
        std::fprintf(stderr, "osc_liblo_send: cannot reach %s port %s\n", argv[first], argv[first + 1]);
        return 1;
    }
    const int sent = lo_send(target, argv[first + 2], "f", value);
    // Over UDP, success only means that the message was handed to the network, not that a console
    // received it.
    if (sent < 0)
    {
        // The error text is fetched from the address object, so it must be printed before that
        // object is freed.
        std::fprintf(stderr, "osc_liblo_send: sending failed: %s\n", lo_address_errstr(target));
        lo_address_free(target);
        return 1;
    }
    lo_address_free(target);
    return 0;
}
