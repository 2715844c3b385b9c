/*
 * Draws a synthetic 4:4:4 picture and codes it into whole DV frames, so that a decoder's output
 * can be compared with a known source. EncodeDVFrame takes the macroblock positions of one
 * sequence at a time from the iterator, gathers the samples and transforms them once. It then
 * codes and packs each segment of 30 blocks at falling quantisation numbers until the bits fit.
 * Scan orders, quantisation steps and codes come from the decoder's tables, so DVBuildSharedTables
 * runs before any block is coded. Codes are held as one byte per bit until PackSegment turns a
 * fitting segment into bytes.
 */
#include "DVTestEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/DVSegment.h"
#include "CodecLib/DVTables.h"
#include "CodecLib/MacroBlockIterator.h"

TestPicture MakeTestPicture(int width, int height, bool detail)
{
    TestPicture p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t(width) * height);
    p.cb.resize(p.y.size());
    p.cr.resize(p.y.size());
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
        {
            const double u = double(c) / width, v = double(r) / height;
            const double dx = u - 0.5, dy = v - 0.5;
            // A logistic step instead of a hard edge: close to 1 inside radius 0.25, 0.5 on it and
            // close to 0 outside. At distance 0.35 the exponent is 6, which leaves about 0.0025.
            const double disc = 1.0 / (1.0 + std::exp((std::sqrt(dx * dx + dy * dy) - 0.25) * 60.0));
            double y = 40 + 150 * u + 30 * disc + 10 * std::sin(12 * v);
            if (detail)
                y += 25 * std::sin(c * 0.9) * std::sin(r * 0.7);
            const size_t i = size_t(r) * width + c;
            // Plain luma stays between about 30 and 200, but the texture can pull it down to about
            // 5, where the clamp to 16 takes effect. Chroma needs no clamp: cb lies within 98 to
            // 178 and cr within 88 to 168.
            p.y[i] = uint8_t(std::lround(std::clamp(y, 16.0, 235.0)));
            p.cb[i] = uint8_t(std::lround(128 + 60 * (v - 0.5) + 20 * disc));
            p.cr[i] = uint8_t(std::lround(128 - 50 * (u - 0.5) + 15 * std::sin(6 * v)));
        }
    return p;
}

namespace
{
constexpr int kSequenceBytes = 150 * kDVBlockBytes;

// A string of bits, most significant first.
struct Bits
{
    std::vector<uint8_t> bits;
    // Appends the low n bits of value and drops the higher ones, so Put(5, 4) appends 0, 1, 0, 1.
    void Put(uint32_t value, int n)
    {
        const size_t at = bits.size();
        bits.resize(at + size_t(n));
        for (int i = 0; i < n; ++i)
            bits[at + size_t(i)] = uint8_t(value >> (n - 1 - i) & 1);
    }
    int size() const { return int(bits.size()); }
};

struct Code
{
    uint32_t code;
    int length;
};

// (run, amplitude) and runs of zeros to codes, from the decoder's own code descriptions.
// Codes are looked up by run (0-63) and amplitude (1-255); a length of 0 marks a pair without a
// code of its own.
struct CodeBook
{
    static constexpr int kRuns = 64, kAmplitudes = 256;
    std::vector<Code> pairs = std::vector<Code>(size_t(kRuns) * kAmplitudes, Code{0, 0});
    std::map<int, Code> zeroRuns;
    CodeBook()
    {
        for (const DVCodeDescription& d : dvTable1)
        {
            if (d.amplitude)
                Pair(d.run, d.amplitude) = {d.code, d.length};
            else
                zeroRuns[d.run] = {d.code, d.length};
        }
        // Runs that the table does not list get a fixed form: a 7-bit prefix and the run in 6
        // bits. With 1 to 63 filled in, the at() in PutAmplitude finds an entry for each run that
        // a block can produce.
        for (int r = 1; r < 64; ++r)
            if (!zeroRuns.count(r))
                zeroRuns[r] = {uint32_t(kDVZeroRunPrefix) << 6 | uint32_t(r), 13};
    }
    Code& Pair(int run, int amplitude) { return pairs.at(size_t(run) * kAmplitudes + size_t(amplitude)); }
    const Code* Find(int run, int amplitude) const
    {
        // The range test must come before the indexing: run 0 with amplitude 256 would otherwise
        // read the slot of run 1, amplitude 0.
        if (run < 0 || run >= kRuns || amplitude < 0 || amplitude >= kAmplitudes)
            return nullptr;
        const Code& c = pairs[size_t(run) * kAmplitudes + size_t(amplitude)];
        return c.length ? &c : nullptr;
    }
    // Prefers one code for run and amplitude together. Failing that, the run gets its own code and
    // the amplitude follows as if at run 0, or as an escape with 8 bits of magnitude. A sign bit
    // ends each form, 1 for negative. The level must be nonzero and within 255 either way, which
    // EncodeBlock sees to.
    void PutAmplitude(Bits& out, int run, int level) const
    {
        const int a = std::abs(level);
        if (const Code* c = Find(run, a))
        {
            out.Put(c->code, c->length);
            out.Put(level < 0, 1);
            return;
        }
        if (run > 0)
        {
            const Code& z = zeroRuns.at(run);
            out.Put(z.code, z.length);
        }
        if (const Code* single = Find(0, a))
            out.Put(single->code, single->length);
        else
            out.Put(uint32_t(kDVEscapePrefix) << 8 | uint32_t(a), 15);
        out.Put(level < 0, 1);
    }
};
// Built on the first call and shared afterwards, so the code table is not read during static
// initialisation.
const CodeBook& Book()
{
    static const CodeBook book;
    return book;
}

// Makes the zero frequency orthonormal: with the division by 2 at each use, C(0) / 2 is 1 /
// sqrt(8).
double C(int u)
{
    return u ? 1.0 : M_SQRT1_2;
}

// cos((2 k + 1) j pi / n) for the two transform lengths, worked out once.
struct CosineTable
{
    double eight[8][8], four[4][4];
    CosineTable()
    {
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j)
                eight[k][j] = std::cos((2 * k + 1) * j * M_PI / 16);
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                four[k][j] = std::cos((2 * k + 1) * j * M_PI / 8);
    }
};
const CosineTable& Cosines()
{
    static const CosineTable table;
    return table;
}

// Forward transforms with the decoder's scale (the DC at 8 x the mean).
void ForwardDCT(const double* f, bool mode248, double* out)
{
    // Rows are transformed first, then columns. A block filled with v leaves the row pass as v *
    // sqrt(8) in column 0, and the column pass multiplies by sqrt(8) again, which gives the DC of
    // 8 v.
    const CosineTable& cosines = Cosines();
    double t[8][8];
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u)
        {
            double s = 0;
            for (int x = 0; x < 8; ++x)
                s += f[8 * r + x] * cosines.eight[x][u];
            t[r][u] = C(u) / 2 * s;
        }
    for (int u = 0; u < 8; ++u)
    {
        if (!mode248)
        {
            for (int v = 0; v < 8; ++v)
            {
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    s += t[y][u] * cosines.eight[y][v];
                out[8 * v + u] = C(v) / 2 * s;
            }
            continue;
        }
        // Each pair of lines gives a sum and a difference, and both go through a 4-point
        // transform. Sums fill rows 0 to 3 and differences rows 4 to 7, so a block whose paired
        // lines are equal has zeros in its lower half.
        for (int v = 0; v < 4; ++v)
        {
            double s = 0, d = 0;
            for (int z = 0; z < 4; ++z)
            {
                s += (t[2 * z][u] + t[2 * z + 1][u]) * cosines.four[z][v];
                d += (t[2 * z][u] - t[2 * z + 1][u]) * cosines.four[z][v];
            }
            out[8 * v + u] = C(v) / 2 * s;
            out[8 * (v + 4) + u] = C(v) / 2 * d;
        }
    }
}

struct Block
{
    double coefficients[64];
    bool mode248;
};

// One block's bits at a quantisation number: DC, mode, class, codes, end of block.
Bits EncodeBlock(const Block& b, int qno)
{
    const int mode = b.mode248 ? 1 : 0;
    int levels[64] = {};
    // Class 2 is tried first, and class 3 when a level passes 255. The second round overwrites all
    // 63 levels, so nothing clipped under class 2 survives. Class 3 ends the loop even if it has
    // to clip.
    int cls = 2;
    for (;; cls = 3)
    {
        const int line = gDequantizeLineTable[cls][qno] + 14 * mode;
        bool fits = true;
        for (int z = 1; z < 64; ++z)
        {
            const int p = kInverseZigZag[mode][z];
            // The table entry counts in 1/256: with an entry of 512, a coefficient of 100 becomes
            // level 50. Levels are stored in scan order (z), coefficients by place in the block
            // (p).
            levels[z] = int(std::lround(b.coefficients[p] * 256.0 / gDequantizeTable[line][p]));
            if (std::abs(levels[z]) > 255)
            {
                fits = false;
                levels[z] = levels[z] < 0 ? -255 : 255;
            }
        }
        if (fits || cls == 3)
            break;
    }
    Bits out;
    // The DC is 8 times the mean, so this stores twice the mean in nine bits of two's complement.
    // A black block at -112 gives -224, written as 288.
    const int dc = std::clamp(int(std::lround(b.coefficients[0] / 4)), -256, 255);
    out.Put(uint32_t(dc) & 0x1ff, 9);
    out.Put(uint32_t(mode), 1);
    out.Put(uint32_t(cls), 2);
    // Zeros after the last nonzero level are not written, since the end-of-block code covers them.
    // A block without AC levels is 12 bits of header and that code.
    int run = 0;
    for (int z = 1; z < 64; ++z)
    {
        if (levels[z] == 0)
        {
            ++run;
            continue;
        }
        Book().PutAmplitude(out, run, levels[z]);
        run = 0;
    }
    out.Put(kDVEndOfBlockCode, kDVEndOfBlockLength);
    return out;
}

// Lays the five macroblocks' bit strings into a segment by the standard's three passes; false when
// they do not fit.
bool PackSegment(const Bits (&blocks)[30], uint8_t* segment, DVEncodeStats& stats)
{
    // Bits that no code reaches stay 1 in the finished segment.
    std::vector<uint8_t> bits(kDVSegmentBytes * 8, 1);
    struct Range
    {
        int start, end;
    };
    std::vector<Range> mbFree[5];
    int used[30];
    int overflowing = 0, segmentWide = 0;
    for (int n = 0; n < 30; ++n)
    {
        const int m = n / 6, k = n % 6;
        const int start = (m * kDVBlockBytes + kDVBlockAreaOffset[k]) * 8;
        const int area = kDVBlockAreaBytes[k] * 8;
        // First pass: each block fills its own area as far as it can. With a 112-bit area, a
        // 150-bit block places 112 bits and keeps 38 for later. A block that fits exactly adds an
        // empty range, which fill steps over.
        const int take = std::min(area, blocks[n].size());
        std::copy(blocks[n].bits.begin(), blocks[n].bits.begin() + take, bits.begin() + start);
        used[n] = take;
        if (take == blocks[n].size())
            mbFree[m].push_back({start + take, start + area});
        else
            ++overflowing;
    }
    // The index and pos belong to the caller and carry over between calls, so each block continues
    // where the previous one stopped. The ranges must be in ascending order, because pos moves
    // only forward and a range is left when pos equals its end.
    auto fill = [&](std::vector<Range>& pool, size_t& index, int& pos, int n)
    {
        // Writes the rest of block n into the pool; true when all of it went in.
        while (used[n] < blocks[n].size() && index < pool.size())
        {
            if (pos < pool[index].start)
                pos = pool[index].start;
            if (pos == pool[index].end)
            {
                ++index;
                continue;
            }
            bits[size_t(pos++)] = blocks[n].bits[size_t(used[n]++)];
        }
        return used[n] == blocks[n].size();
    };
    std::vector<Range> segmentFree;
    for (int m = 0; m < 5; ++m)
    {
        // Second pass: the remainders go into the space left in their own macroblock. What is
        // still free after its six blocks joins the segment's pool, from pos onwards if a range is
        // partly used.
        size_t index = 0;
        int pos = mbFree[m].empty() ? 0 : mbFree[m][0].start;
        for (int k = 0; k < 6; ++k)
            fill(mbFree[m], index, pos, 6 * m + k);
        for (; index < mbFree[m].size(); ++index)
        {
            const int from = std::max(pos, mbFree[m][index].start);
            if (from < mbFree[m][index].end)
                segmentFree.push_back({from, mbFree[m][index].end});
        }
    }
    // Third pass: what is left goes anywhere in the segment, in block order. A false return leaves
    // segment and stats untouched, so the caller can try again with another quantisation number.
    size_t index = 0;
    int pos = segmentFree.empty() ? 0 : segmentFree[0].start;
    for (int n = 0; n < 30; ++n)
    {
        if (used[n] == blocks[n].size())
            continue;
        ++segmentWide;
        if (!fill(segmentFree, index, pos, n))
            return false;
    }
    for (int i = 0; i < kDVSegmentBytes; ++i)
    {
        uint8_t v = 0;
        for (int b = 0; b < 8; ++b)
            v = uint8_t(v << 1 | bits[size_t(8 * i + b)]);
        // The DIF block IDs and the quantisation bytes are written by the caller.
        if (i % kDVBlockBytes >= 4)
            segment[i] = v;
    }
    // Each segment-wide block is among the overflowing ones as well, so the two counts must not be
    // added together.
    stats.overflowingBlocks += overflowing;
    stats.segmentWideBlocks += segmentWide;
    return true;
}

// Positions outside the picture repeat its border sample. The picture must not be empty, because
// std::clamp needs an upper bound that is not below the lower one.
double Sample(const TestPicture& p, const std::vector<uint8_t>& plane, int x, int y)
{
    x = std::clamp(x, 0, p.width - 1);
    y = std::clamp(y, 0, p.height - 1);
    return plane[size_t(y) * p.width + x];
}

// The six blocks of the macroblock at (mx, my), as samples of level - 128.
void MacroblockSamples(DVCProFormat format, const TestPicture& p, MacroBlockPos pos, double (*samples)[64])
{
    const bool is411 = format == kDV25_525 || format == kDV25_625;
    // Blocks 1 and 3 of a 4:2:2 macroblock keep these zeros. They code to very few bits, and the
    // rest of their areas takes the overflow of other blocks.
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 64; ++i)
            samples[k][i] = 0;
    if (is411)
    {
        // At x = 22 a 720-pixel line has 16 pixels left, 704 to 719, so this macroblock is 16 x
        // 16. Luma blocks sit two by two. Chroma columns 0 to 3 hold the upper eight lines and 4
        // to 7 the lower eight: c = 5 averages pixels 708 to 711, eight lines down.
        const bool edge = pos.x == 22;
        const int x0 = pos.x * 32, y0 = pos.y * 8;
        for (int l = 0; l < 8; ++l)
        {
            for (int b = 0; b < 4; ++b)
                for (int i = 0; i < 8; ++i)
                {
                    const int x = edge ? x0 + 8 * (b % 2) + i : x0 + 8 * b + i;
                    const int y = edge ? y0 + 8 * (b / 2) + l : y0 + l;
                    samples[b][8 * l + i] = Sample(p, p.y, x, y) - 128;
                }
            for (int c = 0; c < 8; ++c)
            {
                const int x = edge ? x0 + 4 * (c % 4) : x0 + 4 * c;
                const int y = edge ? y0 + 8 * (c / 4) + l : y0 + l;
                double cb = 0, cr = 0;
                for (int i = 0; i < 4; ++i)
                {
                    cb += Sample(p, p.cb, x + i, y);
                    cr += Sample(p, p.cr, x + i, y);
                }
                samples[4][8 * l + c] = cr / 4 - 128;
                samples[5][8 * l + c] = cb / 4 - 128;
            }
        }
        return;
    }
    const int x0 = pos.x * 16, y0 = pos.y * 8;
    for (int l = 0; l < 8; ++l)
        for (int i = 0; i < 8; ++i)
        {
            samples[0][8 * l + i] = Sample(p, p.y, x0 + i, y0 + l) - 128;
            samples[2][8 * l + i] = Sample(p, p.y, x0 + 8 + i, y0 + l) - 128;
            const int x = x0 + 2 * i;
            samples[4][8 * l + i] = (Sample(p, p.cr, x, y0 + l) + Sample(p, p.cr, x + 1, y0 + l)) / 2 - 128;
            samples[5][8 * l + i] = (Sample(p, p.cb, x, y0 + l) + Sample(p, p.cb, x + 1, y0 + l)) / 2 - 128;
        }
}

// The type fills the top three bits of byte 0. Byte 1 holds the sequence above the channel's low
// bit, and the spare bits are ones. Type 4 in sequence 3 of channel 1 starts with 0x9f, 0x3f.
void PutID(uint8_t* block, int sct, int sequence, int channel, int number)
{
    block[0] = uint8_t(sct << 5 | 0x1f);
    block[1] = uint8_t(sequence << 4 | (channel & 1) << 3 | 0x7);
    block[2] = uint8_t(number);
}
} // namespace

std::vector<uint8_t> EncodeDVFrame(DVCProFormat format, const TestPicture& picture,
                                   const DVEncodeOptions& options, DVEncodeStats* stats)
{
    DVBuildSharedTables();
    DVEncodeStats local;
    const DVFormatInfo& f = kDVFormats[format];
    std::vector<uint8_t> frame(DVFrameBytes(format), 0xff);
    std::unique_ptr<MacroBlockIterator> iterator(MacroBlockIterator::CreateIterator(format));
    const bool is625 = f.height == 576;
    DIFSequenceCoordinates positions;
    for (int channel = 0; channel < f.channels; ++channel)
    {
        iterator->SetChannel(channel);
        for (int s = 0; s < f.sequences; ++s)
        {
            // The iterator is given no sequence number, so this must be called once per sequence,
            // in order, after SetChannel.
            iterator->GetDIFSequenceCoordinates(positions);
            uint8_t* seq = frame.data() + (size_t(channel) * f.stride + s) * kSequenceBytes;
            PutID(seq, 0, s, channel, 0);
            seq[3] = uint8_t((is625 ? 0x80 : 0) | 0x3f);
            for (int b = 1; b < 6; ++b)
                PutID(seq + b * kDVBlockBytes, b < 3 ? 1 : 2, s, channel, b < 3 ? b - 1 : b - 3);
            for (int g = 0; g < 9; ++g)
            {
                // Six leading blocks are followed by nine groups of 16, each a type 3 block and
                // three segments of five: 6 + 9 x 16 = 150.
                uint8_t* group = seq + (6 + 16 * g) * kDVBlockBytes;
                PutID(group, 3, s, channel, g);
                for (int i = 0; i < 3; ++i)
                {
                    const int segmentIndex = 3 * g + i;
                    uint8_t* segment = group + kDVBlockBytes + i * kDVSegmentBytes;
                    Block blocks[30];
                    for (int m = 0; m < 5; ++m)
                    {
                        double samples[6][64];
                        MacroblockSamples(format, picture, positions[5 * segmentIndex + m], samples);
                        for (int k = 0; k < 6; ++k)
                        {
                            blocks[6 * m + k].mode248 = options.use248;
                            ForwardDCT(samples[k], options.use248, blocks[6 * m + k].coefficients);
                        }
                    }
                    int chosen = 15;
                    // The transforms do not depend on qno, so only coding and packing are
                    // repeated. The search stops at the first number that fits, and at 0 at the
                    // latest.
                    for (int qno = 15;; --qno)
                    {
                        Bits bits[30];
                        for (int n = 0; n < 30; ++n)
                            bits[n] = EncodeBlock(blocks[n], qno);
                        DVEncodeStats attempt;
                        if (PackSegment(bits, segment, attempt) || qno == 0)
                        {
                            local.overflowingBlocks += attempt.overflowingBlocks;
                            local.segmentWideBlocks += attempt.segmentWideBlocks;
                            local.lowestQuantization = std::min(local.lowestQuantization, qno);
                            chosen = qno;
                            break;
                        }
                    }
                    // PackSegment skips the first four bytes of each DIF block. They are filled
                    // here, once the number shared by the five macroblocks is known.
                    for (int m = 0; m < 5; ++m)
                    {
                        uint8_t* dif = segment + m * kDVBlockBytes;
                        PutID(dif, 4, s, channel, 5 * segmentIndex + m);
                        dif[3] = uint8_t(chosen); // status 0, then the quantisation number
                    }
                }
            }
        }
    }
    if (stats)
        *stats = local;
    return frame;
}
