// libFuzzer target of the mixer blocks on their way to the box: the input is a run of packets,
// each led by its length byte; the first byte sets the queue's capacity (run fuzz_USBMixerBlocks
// -max_len=4000).
#include <cstdlib>

#include "ReceivePathChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (!receivecheck::CheckMixerBlocks(data + 1, size - 1, 1 + data[0] % 16))
        std::abort();
    return 0;
}
