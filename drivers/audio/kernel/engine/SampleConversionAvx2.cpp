// The 256-bit vector conversion loops (AVX2), used where the processor has them. Built with -mavx2
// (see the engine's CMakeLists.txt); nothing here runs before the run-time check in
// SampleConversion.cpp has chosen this set. Entries left null are served by the 128-bit loops.
#include "engine/SampleConversionLoops.h"

#if ORVO_VECTOR_SAMPLE_LOOPS
#include <immintrin.h>

namespace sampleloops
{
namespace
{
constexpr SampleLoopTable MakeAvx2Loops()
{
    SampleLoopTable table{};
    return table;
}
} // namespace

constexpr SampleLoopTable kAvx2Loops = MakeAvx2Loops();
} // namespace sampleloops
#endif
