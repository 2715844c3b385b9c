// A second launch of an application: exits 0 when another instance runs (and was asked to
// reopen), 1 when this process became the running instance.
#include "Carbon/AppleEvents.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    bool first = CarbonAppleEventsLaunch(argv[1]);
    CarbonAppleEventsShutdown();
    return first ? 1 : 0;
}
