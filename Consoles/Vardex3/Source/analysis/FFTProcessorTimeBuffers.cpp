// The oscilloscopes' time windows: sources by what the view shows, trigger searches, stabilisation
// against the last shown waveform, and the copy into the view's arrays. Every ring range is
// checked against the samples held before it is read.
#include "analysis/FFTProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Read and write pointers for one request, filled by SourcesFor. Each display ring belongs with
// the destination of the same number, and a lone channel is put in display1. A null pointer marks
// a role as unused, and the methods below test for that instead of carrying separate flags.
struct FFTProcessor::Sources
{
    float const* display1 = nullptr;
    float* dest1 = nullptr;
    float const* display2 = nullptr;
    float* dest2 = nullptr;
    float const* trigger1 = nullptr;
    float const* trigger2 = nullptr;
};

namespace
{

bool Matches(float x0, float x1, FFTProcessor::TriggerInfo const& t)
{
    bool rise = t.fOnPositive;
    bool fall = t.fOnNegative;
    float level = t.fLevel;
    switch (t.fKind)
    {
    case 0:
        return (rise && x0 < level && level <= x1) || (fall && x1 < level && level <= x0);
    case 1:
    {
        // Kind 1 looks at the direction of movement while x0 is beyond the level, so a long slope
        // matches on many pairs. Level -0.3 needs x0 below -0.3; level 0.3 needs x0 at or above
        // 0.3. Two equal samples count as rising.
        bool beyond = level < 0.0f ? x0 < level : x0 >= level;
        if (!beyond)
        {
            return false;
        }
        return (rise && x0 <= x1) || (fall && x1 < x0);
    }
    default:
    {
        // The remaining kinds watch +a and -a together, so the sign of the level has no effect.
        // With a = 0.5, a step from -0.6 to -0.4 is an upward match through -0.5, and one from 0.4
        // to 0.6 is an upward match through 0.5.
        float a = std::fabs(level);
        bool up = (x0 < a && a <= x1) || (x0 < -a && -a <= x1);
        bool down = (x1 < a && a <= x0) || (x1 < -a && -a <= x0);
        return (rise && up) || (fall && down);
    }
    }
}

} // namespace

FFTProcessor::Sources FFTProcessor::SourcesFor(ClientData const& data, ViewInfo const& view,
                                               TriggerInfo const* trigger) const
{
    Sources s;
    switch (view.fSource)
    {
    case 1:
    case 2:
    {
        // These views trigger on the very ring they show, whichever channels the trigger selects.
        float const* ring = view.fSource == 1 ? fRingSum : fRingDiff;
        s.display1 = ring;
        s.dest1 = data.fDest1;
        s.trigger1 = ring;
        break;
    }
    case 0:
        if (view.fShowLeft)
        {
            s.display1 = fRingLeft;
            s.dest1 = data.fDest1;
            if (view.fShowRight)
            {
                s.display2 = fRingRight;
                s.dest2 = data.fDest2;
            }
        }
        else if (view.fShowRight)
        {
            // The right channel moves into the first slot when it is alone, yet still goes to its
            // own array, fDest2.
            s.display1 = fRingRight;
            s.dest1 = data.fDest2;
        }
        // Trigger channels are picked independently of the shown ones, so a view of the left
        // channel can trigger on the right. The second slot is filled only when both channels
        // trigger.
        if (trigger != nullptr)
        {
            if (trigger->fOnLeft)
            {
                s.trigger1 = fRingLeft;
                s.trigger2 = trigger->fOnRight ? fRingRight : nullptr;
            }
            else if (trigger->fOnRight)
            {
                s.trigger1 = fRingRight;
            }
        }
        break;
    default:
        break; // no such source: nothing to show
    }
    // The single-ring branch fills trigger1 without looking at the trigger, so an untriggered
    // request has it cleared here.
    if (trigger == nullptr)
    {
        s.trigger1 = s.trigger2 = nullptr;
    }
    return s;
}

// Last step of each successful request. The window must lie wholly inside the samples held,
// otherwise nothing is copied and the recorded position keeps its old value. A null destination is
// skipped without failing. With 8000 samples held and a length of 1024, a start of 6976 is the
// latest one accepted, and leaves 0 samples after the window.
bool FFTProcessor::Deliver(ClientData& data, Sources const& sources, int64_t windowStart) const
{
    int64_t length = data.fWindowLength;
    if (sources.display1 == nullptr || windowStart < 0 || windowStart + length > int64_t(fWritePos))
    {
        return false;
    }
    if (sources.dest1 != nullptr)
    {
        std::memcpy(sources.dest1 + data.fDestOffset, sources.display1 + windowStart, sizeof(float) * length);
    }
    if (sources.display2 != nullptr && sources.dest2 != nullptr)
    {
        std::memcpy(sources.dest2 + data.fDestOffset, sources.display2 + windowStart, sizeof(float) * length);
    }
    data.fWindowStart = uint32_t(windowStart);
    data.fSamplesAfterWindow = uint32_t(int64_t(fWritePos) - (windowStart + length));
    return true;
}

// Stores the displayed waveform at the chosen position, for the next call to compare against. It
// therefore has to run after the search that still needs the old template. A position outside the
// held samples leaves the templates alone, and a copy cut short by the newest sample leaves the
// tail of the old one.
void FFTProcessor::RefreshTemplates(ClientData& data, Sources const& sources, int64_t templatePosition) const
{
    if (templatePosition < 0 || templatePosition >= int64_t(fWritePos))
    {
        return;
    }
    // At most the fixed template length, and never past the newest sample.
    size_t count = size_t(std::min<int64_t>(kTemplateCopyLength, int64_t(fWritePos) - templatePosition));
    if (sources.display1 != nullptr && data.fTemplate1 != nullptr)
    {
        std::memcpy(data.fTemplate1 + data.fTemplateIndex, sources.display1 + templatePosition,
                    sizeof(float) * count);
    }
    if (sources.display2 != nullptr && data.fTemplate2 != nullptr)
    {
        std::memcpy(data.fTemplate2 + data.fTemplateIndex, sources.display2 + templatePosition,
                    sizeof(float) * count);
    }
}

// Sums the squared differences between the ring and the template, over both channels if there are
// two, so 0 is a perfect match. Differences of 0.1 and 0.2 give 0.01 + 0.04 = 0.05. On false,
// error is not written and must not be read.
bool FFTProcessor::TemplateError(ClientData& data, float const* source1, float const* source2,
                                 int64_t position, float& error) const
{
    uint32_t length = data.fTemplateLength;
    if (position < 0 || position + length > int64_t(fWritePos) || data.fTemplate1 == nullptr ||
        (source2 != nullptr && data.fTemplate2 == nullptr))
    {
        return false;
    }
    float total = 0.0f;
    float part = 0.0f;
    float* scratch = data.fScore2; // free while errors are computed
    // The order of the operands does not matter, because squaring removes the sign. The scratch
    // array must hold at least length floats.
    vsub(source1 + position, 1, data.fTemplate1 + data.fTemplateIndex, 1, scratch, 1, length);
    dotpr(scratch, 1, scratch, 1, &part, length);
    total += part;
    if (source2 != nullptr)
    {
        vsub(source2 + position, 1, data.fTemplate2 + data.fTemplateIndex, 1, scratch, 1, length);
        dotpr(scratch, 1, scratch, 1, &part, length);
        total += part;
    }
    error = total;
    return true;
}

// Slides the template over n start positions and leaves one dot product for each in fScore1,
// higher meaning more alike. The return value is the number of valid scores, which can be less
// than n; entries beyond it are leftovers.
unsigned long FFTProcessor::CorrelationScores(ClientData& data, float const* source1, float const* source2,
                                              int64_t start, unsigned long n) const
{
    uint32_t length = data.fTemplateLength;
    if (start < 0 || data.fTemplate1 == nullptr || (source2 != nullptr && data.fTemplate2 == nullptr))
    {
        return 0;
    }
    // Limits the number of scores written to the score arrays.
    n = std::min<unsigned long>(n, kMaxStableCandidates);
    // Score k reads positions start + k .. start + k + length - 1.
    int64_t room = int64_t(fWritePos) - start - int64_t(length) + 1;
    // With 1000 samples held, start 900 and length 64, room is 1000 - 900 - 64 + 1 = 37, and the
    // last score, k = 36, reads 936 to 999. Negative room must become 0 before the cast, or it
    // would turn into a huge count.
    n = std::min<unsigned long>(n, room > 0 ? (unsigned long)room : 0);
    if (n == 0)
    {
        return 0;
    }
    // With a positive filter stride conv computes a correlation, so the template is not reversed.
    conv(source1 + start, 1, data.fTemplate1 + data.fTemplateIndex, 1, data.fScore1, 1, n, length);
    if (source2 != nullptr)
    {
        conv(source2 + start, 1, data.fTemplate2 + data.fTemplateIndex, 1, data.fScore2, 1, n, length);
        vadd(data.fScore1, 1, data.fScore2, 1, data.fScore1, 1, n);
    }
    return n;
}

// Tests the pairs that lie wholly within [from, to) and reports the later sample of each match.
// For 100 to 104 the pairs start at 100, 101 and 102, so the results lie in 101 to 103. The search
// stops when capacity is reached, dropping later matches.
unsigned long FFTProcessor::SearchForTriggerConditions(float const* source, unsigned long from,
                                                       unsigned long to, TriggerInfo const& trigger,
                                                       unsigned long* positions, unsigned long capacity) const
{
    unsigned long found = 0;
    if (source == nullptr || positions == nullptr)
    {
        return 0;
    }
    to = std::min<unsigned long>(to, fWritePos);
    for (unsigned long i = from; i + 1 < to && found < capacity; ++i)
    {
        if (Matches(source[i], source[i + 1], trigger))
        {
            positions[found++] = i + 1;
        }
    }
    return found;
}

// Same scan and same reported sample as SearchForTriggerConditions, but it ends at the earliest
// match. Without a match, position is left as the caller set it.
bool FFTProcessor::SearchForFirstTriggerCondition(float const* source, unsigned long from, unsigned long to,
                                                  TriggerInfo const& trigger, unsigned long& position) const
{
    if (source == nullptr)
    {
        return false;
    }
    to = std::min<unsigned long>(to, fWritePos);
    for (unsigned long i = from; i + 1 < to; ++i)
    {
        if (Matches(source[i], source[i + 1], trigger))
        {
            position = i + 1;
            return true;
        }
    }
    return false;
}

bool FFTProcessor::GetStableTimeBuffer(ClientData& data, ViewInfo const& /*view*/,
                                       eWaveStabilizeMethod method, float const* source1,
                                       float const* source2, unsigned long start, unsigned long count,
                                       unsigned long& templatePosition, float const*& foundIn) const
{
    uint32_t length = data.fTemplateLength;
    // Unless clamped to 0, this fallback makes the caller, which subtracts fTemplateOffset again,
    // show the newest full window.
    int64_t fallback = int64_t(fWritePos) - int64_t(data.fWindowLength) + data.fTemplateOffset;
    templatePosition = (unsigned long)std::max<int64_t>(fallback, 0);
    foundIn = source1;
    // No candidates unless the searched span is longer than the template.
    unsigned long n = count > length ? count - length : 0;
    if (source1 == nullptr || n == 0 || length == 0)
    {
        return true;
    }
    if (method == kStabilizeType1)
    {
        // Doubles as the limit of acceptance: an error of 4096 or more never replaces the
        // fallback. The strict comparison keeps the earliest of equal errors.
        float best = 4096.0f;
        for (unsigned long k = 0; k < n; ++k)
        {
            float e;
            if (TemplateError(data, source1, source2, int64_t(start + k), e) && e < best)
            {
                best = e;
                templatePosition = start + k;
            }
        }
    }
    else if (method == kStabilizeType2)
    {
        unsigned long scored = CorrelationScores(data, source1, source2, int64_t(start), n);
        if (scored > 0)
        {
            float best;
            vDSP_Length index;
            vDSP_maxvi(data.fScore1, 1, &best, &index, scored);
            // A best score below this floor is ignored and the fallback stands.
            if (best >= -4096.0f)
            {
                templatePosition = start + index;
            }
        }
    }
    return true;
}

// Chooses among the trigger matches already stored in data, so the searches must fill both lists
// and their counts first. The result is the position of the template, not of the trigger or of the
// window.
bool FFTProcessor::StabilizeTriggerMatches(ClientData& data, ViewInfo const& /*view*/,
                                           eWaveStabilizeMethod method, float const* source1,
                                           float const* source2, unsigned long searchStart,
                                           unsigned long candidateStart, unsigned long candidateSpan,
                                           unsigned long& templatePosition, float const*& foundIn) const
{
    uint32_t length = data.fTemplateLength;
    int64_t a = data.fTriggerOffset;
    int64_t b = data.fTemplateOffset;
    int64_t fallback = int64_t(candidateStart) + int64_t(candidateSpan) - int64_t(length);
    templatePosition = (unsigned long)std::max<int64_t>(fallback, 0);
    foundIn = source1;
    if (source1 == nullptr || length == 0)
    {
        return true;
    }
    uint32_t count1 = std::min<uint32_t>(data.fNumMatches1, kRingSize);
    uint32_t count2 = source2 != nullptr ? std::min<uint32_t>(data.fNumMatches2, kRingSize) : 0;
    if (method == kStabilizeType1)
    {
        float best = 4096.0f;
        for (int list = 0; list < 2; ++list)
        {
            uint32_t const* matches = list == 0 ? data.fMatches1 : data.fMatches2;
            uint32_t count = list == 0 ? count1 : count2;
            for (uint32_t i = 0; i < count; ++i)
            {
                // A match lies a samples into the window and the template b samples into it. For
                // match 5000, a = 100 and b = 40, the window starts at 4900 and the template at
                // 4940.
                int64_t position = int64_t(matches[i]) - a + b;
                float e;
                if (TemplateError(data, source1, source2, position, e) && e < best)
                {
                    best = e;
                    templatePosition = (unsigned long)position;
                    foundIn = list == 0 ? source1 : source2;
                }
            }
        }
    }
    else if (method == kStabilizeType2)
    {
        unsigned long n = candidateSpan > length ? candidateSpan - length : 0;
        unsigned long scored = CorrelationScores(data, source1, source2, int64_t(candidateStart), n);
        float best = -4096.0f;
        for (int list = 0; list < 2; ++list)
        {
            uint32_t const* matches = list == 0 ? data.fMatches1 : data.fMatches2;
            uint32_t count = list == 0 ? count1 : count2;
            for (uint32_t i = 0; i < count; ++i)
            {
                // Score k belongs to candidateStart + k, and the caller keeps candidateStart -
                // searchStart equal to b - a, so one index serves both. With searchStart 1000, a =
                // 100 and b = 40, candidateStart is 940; match 1200 gives k = 200 and position
                // 1140, which is 1200 - 100 + 40.
                int64_t k = int64_t(matches[i]) - int64_t(searchStart);
                if (k < 0 || k >= int64_t(scored))
                {
                    continue;
                }
                // Unlike the error search, an equal score replaces the earlier one, so the later
                // match wins.
                if (data.fScore1[k] >= best)
                {
                    best = data.fScore1[k];
                    templatePosition = (unsigned long)(int64_t(matches[i]) - a + b);
                    foundIn = list == 0 ? source1 : source2;
                }
            }
        }
    }
    return true;
}

// Handles four cases, with and without a trigger and with and without stabilisation. The three
// that search lay out their offsets around a common origin, require more samples than the
// resulting span, and count back from the write position. False means that no new window was
// delivered.
bool FFTProcessor::GetCurrentTimeBuffer(ClientData& data, ViewInfo const& view, TriggerInfo const& trigger,
                                        eWaveStabilizeMethod method) const
{
    int64_t W = fWritePos;
    int64_t L = data.fWindowLength;
    int64_t T = data.fTemplateLength;
    int64_t a = data.fTriggerOffset;
    int64_t b = data.fTemplateOffset;
    int64_t s = data.fTriggerSearchLength;
    int64_t c = data.fStableSearchLength;
    bool stabilised = method == kStabilizeType1 || method == kStabilizeType2;
    // Geometry the rings and the caller's records can hold.
    if (L == 0 || L > int64_t(kRingSize) || s > int64_t(kRingSize) || T > int64_t(kTemplateCopyLength) ||
        c > int64_t(kRingSize) || std::llabs(a) > int64_t(kRingSize) || std::llabs(b) > int64_t(kRingSize))
    {
        return false;
    }
    bool triggered = trigger.fMode != 0;
    Sources sources = SourcesFor(data, view, triggered ? &trigger : nullptr);
    auto notEnough = [this]()
    {
        Print(kNotEnoughSamplesMsg);
        return false;
    };

    if (!triggered && !stabilised)
    {
        if (W <= L)
        {
            return notEnough();
        }
        return Deliver(data, sources, W - L);
    }
    if (!triggered)
    {
        // The span covers the searched template range and the latest window that can follow from
        // it. With b = 100, c = 512 and L = 1024 it is 1536; at W = 4000 the search starts at 4000
        // - 1536 + 100 = 2564.
        int64_t lo = std::min<int64_t>(b, 0);
        int64_t hi = std::max(b + c, c + L);
        int64_t span = hi - lo;
        if (W <= span)
        {
            return notEnough();
        }
        int64_t start = W - span + b;
        if (start < 0)
        {
            return false;
        }
        unsigned long p;
        float const* foundIn;
        GetStableTimeBuffer(data, view, method, sources.display1, sources.display2, (unsigned long)start,
                            (unsigned long)c, p, foundIn);
        RefreshTemplates(data, sources, int64_t(p));
        return Deliver(data, sources, int64_t(p) - b);
    }
    if (!stabilised)
    {
        int64_t lo = std::min<int64_t>(a, 0);
        // Adding s to L leaves room for a full window after the latest possible match. With L =
        // 1024, a = 256, s = 2048 and W = 8000, the span is 3072 and the search covers 5184 to
        // 7231; a match at 7231 starts the window at 6975, which ends before 8000.
        int64_t hi = std::max(a + s, L + s);
        int64_t span = hi - lo;
        if (W <= span)
        {
            return notEnough();
        }
        int64_t searchStart = W - span + a;
        if (searchStart < 0)
        {
            return false;
        }
        unsigned long p1 = 0, p2 = 0;
        bool f1 = SearchForFirstTriggerCondition(sources.trigger1, (unsigned long)searchStart,
                                                 (unsigned long)(searchStart + s), trigger, p1);
        bool f2 = SearchForFirstTriggerCondition(sources.trigger2, (unsigned long)searchStart,
                                                 (unsigned long)(searchStart + s), trigger, p2);
        if (f1 || f2)
        {
            // With matches in both channels the earlier one sets the window.
            unsigned long p = f1 && f2 ? (p2 <= p1 ? p2 : p1) : (f1 ? p1 : p2);
            return Deliver(data, sources, int64_t(p) - a);
        }
        // Without a match, mode 1 or a forced display shows the newest window, provided there is a
        // trigger source; otherwise the view's arrays stay as they were.
        if ((trigger.fMode == 1 || trigger.fForceDisplay) && sources.trigger1 != nullptr)
        {
            return Deliver(data, sources, W - L);
        }
        return false;
    }
    int64_t lo = std::min({a, b, int64_t(0)});
    // The three terms are the ends of the template comparisons, of the trigger search and of the
    // latest window.
    int64_t hi = std::max({T + s + b, s + a, T + s + L});
    int64_t span = hi - lo;
    if (W <= span)
    {
        return notEnough();
    }
    int64_t searchStart = W - span + a;
    int64_t candidateStart = W - span + b;
    if (searchStart < 0 || candidateStart < 0)
    {
        return false;
    }
    data.fNumMatches1 = data.fNumMatches2 = 0;
    unsigned long positions = 0;
    // The match lists hold ring positions; the search writes them through a 64-bit scratch in
    // pieces so that the lists stay 32-bit.
    auto search = [&](float const* source, uint32_t* matches)
    {
        uint32_t total = 0;
        unsigned long chunk[256];
        unsigned long from = (unsigned long)searchStart;
        unsigned long end = (unsigned long)(searchStart + s);
        while (from + 1 < end)
        {
            // A piece of 257 samples holds 256 pairs, so the chunk cannot overflow or lose a
            // match. Stepping to pieceEnd - 1 shares one sample between pieces: after the pair
            // 1255/1256 comes 1256/1257, so no pair is missed or tested twice.
            unsigned long pieceEnd = std::min(end, from + 257);
            positions = SearchForTriggerConditions(source, from, pieceEnd, trigger, chunk, 256);
            for (unsigned long i = 0; i < positions && total < kRingSize; ++i)
            {
                matches[total++] = uint32_t(chunk[i]);
            }
            from = pieceEnd - 1;
        }
        return total;
    };
    data.fNumMatches1 = search(sources.trigger1, data.fMatches1);
    data.fNumMatches2 = search(sources.trigger2, data.fMatches2);
    // Leaving here keeps the old templates. In mode 1 or with a forced display the call goes on
    // with empty lists, and StabilizeTriggerMatches supplies its fallback position.
    if (data.fNumMatches1 == 0 && data.fNumMatches2 == 0 && trigger.fMode != 1 && !trigger.fForceDisplay)
    {
        return false;
    }
    unsigned long p;
    float const* foundIn;
    StabilizeTriggerMatches(data, view, method, sources.trigger1, sources.trigger2,
                            (unsigned long)searchStart, (unsigned long)candidateStart, (unsigned long)(T + s),
                            p, foundIn);
    RefreshTemplates(data, sources, int64_t(p));
    return Deliver(data, sources, int64_t(p) - b);
}

// Shows a window starting samplesBack before the write position, with no trigger and no change to
// the templates. With L = 1024 and 8000 samples held, 3000 starts at 5000, while 100 is raised to
// 1024 and gives the newest window, at 6976.
bool FFTProcessor::GetOlderTimeBuffer(ClientData& data, ViewInfo const& view, unsigned long samplesBack) const
{
    int64_t L = data.fWindowLength;
    if (L == 0 || int64_t(fWritePos) < L)
    {
        return false;
    }
    // The clamp needs L <= fWritePos, which the test above ensures.
    int64_t back =
        std::clamp<int64_t>(int64_t(std::min<unsigned long>(samplesBack, kRingSize)), L, int64_t(fWritePos));
    Sources sources = SourcesFor(data, view, nullptr);
    return Deliver(data, sources, int64_t(fWritePos) - back);
}
