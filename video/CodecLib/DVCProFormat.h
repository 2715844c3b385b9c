#pragma once
// The compressed formats of the DV family and the decoder's output layouts; callers pass them as
// integers.
enum DVCProFormat : int
{
    kDVCPro720p = 0,
    kDVCPro1080i50 = 1,
    kDVCPro1080i60 = 2,
    kDVCPro50_525 = 3,
    kDVCPro50_625 = 4,
    kDV25_525 = 5,
    kDV25_625 = 6,
    kDVCPro720FullRaster = 7,
    kDVCPro1080FullRaster = 8,
    kDVCPro720pStride12 = 9,
};

enum UncompressedFormat : int
{
    kBGRA = 0,
    k2vuy = 1,
    kv210 = 2,
};
