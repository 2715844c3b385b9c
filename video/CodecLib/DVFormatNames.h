#pragma once
// The names the DV tools give the compressed formats on their command lines.
#include "CodecLib/DVCProFormat.h"

struct DVFormatName
{
    const char* name;
    DVCProFormat format;
    int recordBytes; // full raster: bytes of one record
};

inline constexpr DVFormatName kDVFormatNames[] = {
    {"dv25-525", kDV25_525, 0},
    {"dv25-625", kDV25_625, 0},
    {"dv50-525", kDVCPro50_525, 0},
    {"dv50-625", kDVCPro50_625, 0},
    {"dvhp", kDVCPro720p, 0},
    {"dvhq", kDVCPro720pStride12, 0},
    {"dvh6", kDVCPro1080i60, 0},
    {"dvh3", kDVCPro1080i60, 0},
    {"dvh5", kDVCPro1080i50, 0},
    {"dvh2", kDVCPro1080i50, 0},
    {"frl0-720", kDVCPro720FullRaster, 568},
    {"frl0-1080", kDVCPro1080FullRaster, 520},
    {"frm0-720", kDVCPro720FullRaster, 704},
    {"frm0-1080", kDVCPro1080FullRaster, 648},
    {"fr10-720", kDVCPro720FullRaster, 1016},
    {"fr10-1080", kDVCPro1080FullRaster, 1016},
    {"frpr-720", kDVCPro720FullRaster, 400},
    {"frpr-1080", kDVCPro1080FullRaster, 400},
};
