// A program of the Napril driver-host test: it reaches the host at argv[1] through the socket
// only, as the console would, and reports what it finds on stdout, one line per fact:
//   "services N", then per service "unit serial=HEX driver=HEX build=N firmware=HEX", and
//   "registers ok" once a block written to the DSP reads back.
// Exit codes: 0 done, 2 usage, 3 no host, 5 an open failed, 7 a call failed.
#include <cstdio>

#include "IOKit/IOKitTransport.h"
#include "usb/NaprilRegisterIO.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    auto transport = IOKitCreateSocketTransport(argv[1]);
    if (!transport)
        return 3;
    IOKitSetTransport(transport);
    NaprilServiceFactory factory;
    std::printf("services %lu\n", factory.GetNumServices());
    for (unsigned long i = 0; i < factory.GetNumServices(); ++i)
    {
        NaprilServiceClient client(factory.GetNthService(i), nullptr, nullptr);
        if (!client.Open())
            return 5;
        unsigned long serial = 0, driver = 0, build = 0, firmware = 0;
        if (!client.ReadQuadlet(NaprilAddress::kSerialNumber, serial) ||
            !client.GetProperty(kNaprilPropertyDriverVersion, driver) ||
            !client.GetProperty(kNaprilPropertyBuildNumber, build) ||
            !client.ReadQuadlet(NaprilAddress::kFirmwareVersion, firmware))
            return 7;
        std::printf("unit serial=%lx driver=%lx build=%lu firmware=%lx\n", serial, driver, build, firmware);
        const unsigned int words[3] = {0x11, 0x22, 0x33};
        BlockWriteToDSPImp(0xF0000100, 1, 3, words, &client);
        unsigned int back[3] = {};
        BlockReadFromDSP(0xF0000100, 1, 3, back, NaprilDeviceIO::kPlainRead, &client);
        if (back[0] != 0x11 || back[2] != 0x33)
            return 7;
        std::printf("registers ok\n");
    }
    std::fflush(stdout);
    return 0;
}
