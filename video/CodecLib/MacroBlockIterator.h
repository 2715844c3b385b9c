#pragma once
// Walks the compressed macroblocks of one DIF channel in stream order and says where each lands in
// the picture (the DV family's shuffling), in the per-format units of the table in
// MacroBlockIterator.cpp.
#include <cstdint>

#include "DVCProFormat.h"

struct MacroBlockPos
{
    int16_t x;
    int16_t y;
};

// One DIF sequence's positions plus one repeated last entry.
constexpr int kDIFSequenceCoordinatesSize = 181;
using DIFSequenceCoordinates = MacroBlockPos[kDIFSequenceCoordinatesSize];

namespace MacroBlockTables
{
// Superblock column and row offset of the a-th macroblock of a video segment.
inline constexpr int kColumn[5] = {2, 1, 3, 0, 4};
inline constexpr int kRowOffset[5] = {2, 6, 8, 0, 4};
// 4:1:1: first x of each superblock column, and the row within the superblock for even and odd
// columns by macroblock k.
inline constexpr int k411ColumnStart[5] = {0, 4, 9, 13, 18};
inline constexpr int k411EvenRow[27] = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1,
                                        2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2};
inline constexpr int k411OddRow[27] = {3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4,
                                       5, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5};
// 4:2:2: the row within the superblock by macroblock k.
inline constexpr int k422Row[27] = {0, 1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1,
                                    2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1, 2};
// 720-line full raster: x and y within the superblock by half p and macroblock k.
inline constexpr uint8_t kFullRaster720_KtoX[2][36] = {{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5,
                                                        0, 1, 2, 3, 4, 5, 0, 1, 2, 6, 7, 6, 7, 6, 7, 6, 7, 6},
                                                       {3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2,
                                                        3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2,
                                                        3, 4, 5, 7, 6, 7, 6, 7, 6, 7, 6, 7}};
inline constexpr uint8_t kFullRaster720_KtoY[2][36] = {{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                                        3, 3, 3, 3, 3, 3, 4, 4, 4, 0, 0, 1, 1, 2, 2, 3, 3, 4},
                                                       {4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 6,
                                                        6, 6, 6, 7, 7, 7, 7, 7, 7, 8, 8, 8,
                                                        8, 8, 8, 4, 5, 5, 6, 6, 7, 7, 8, 8}};
// 1080-line full raster: the channel's superblock column and row offsets.
inline constexpr int kFullRaster1080_HtoX[6] = {0, 1, 0, 1, 2, 2};
inline constexpr int kFullRaster1080_HtoY[6] = {0, 0, 1, 1, 0, 1};
} // namespace MacroBlockTables

class MacroBlockIterator
{
public:
    virtual ~MacroBlockIterator() = default;

    // A new iterator owned by the caller, or null for an unknown format.
    static MacroBlockIterator* CreateIterator(DVCProFormat format);

    // Starts channel h: the traversal restarts at the channel's first macroblock.
    void SetChannel(int h);

    // Writes the positions of the next DIF sequence's macroblocks in stream order, repeats the last
    // one after them and advances. False (and nothing written) only where a channel has no such
    // sequence.
    virtual bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) = 0;

protected:
    // The standard-definition walk: counters 0 (a, 0-4), 1 (k, 0-26) and 2 (s, below `sequences`)
    // step on; FillSDSequence writes one DIF sequence with advance() placing each macroblock.
    void StepSDCounters(int sequences);
    template <class Advance> void FillSDSequence(DIFSequenceCoordinates& positions, Advance advance);

    int fChannel = 0;
    int fCounter[6] = {0, 0, 0, 0, 0, 0};
    int fX = 0;
    int fY = 0;
};

class MacroBlockIterator411 : public MacroBlockIterator
{
public:
    explicit MacroBlockIterator411(int sequences) : fSequences(sequences) {}
    bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) override;
    virtual void AdvanceToNextMacroblock();

private:
    int fSequences;
};

class MacroBlockIterator422 : public MacroBlockIterator
{
public:
    explicit MacroBlockIterator422(int sequences) : fSequences(sequences) {}
    bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) override;
    virtual void AdvanceToNextMacroblock();

private:
    int fSequences;
};

class MacroBlockIteratorHD60Hz : public MacroBlockIterator
{
public:
    bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) override;
    virtual void hijk_to_xy(int h, int i, int j, int k, int& x, int& y) = 0;
};

class MacroBlockIterator720p : public MacroBlockIteratorHD60Hz
{
public:
    void hijk_to_xy(int h, int i, int j, int k, int& x, int& y) override;
};

class MacroBlockIterator1080i60 : public MacroBlockIteratorHD60Hz
{
public:
    void hijk_to_xy(int h, int i, int j, int k, int& x, int& y) override;
};

class MacroBlockIterator1080i50 : public MacroBlockIterator
{
public:
    bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) override;
};

class MacroBlockIterator720FullRaster : public MacroBlockIterator
{
public:
    bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) override;
};

class MacroBlockIterator1080FullRaster : public MacroBlockIterator
{
public:
    bool GetDIFSequenceCoordinates(DIFSequenceCoordinates& positions) override;
};
