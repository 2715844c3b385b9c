#pragma once
// Image descriptions as the video components build them: the 86-byte description (fields in host
// order) followed by its extensions, each an atom of a 32-bit big-endian size (8 + payload), a
// four-character type and a payload whose fields are big-endian. Properties of class 'idsc' are set
// through ICMImageDescriptionSetProperty, which appends the matching extension atom and grows
// idSize.
#include "CoreServices/MacMemory.h"
#include "CoreServices/MacRect.h"
#include "CoreServices/MacTypes.h"

#include <cstdint>

typedef OSType CodecType;
typedef uint32_t CodecQ;
typedef OSType ComponentValueType;
typedef OSType ComponentPropertyClass;
typedef OSType ComponentPropertyID;
typedef uint32_t ByteCountValue;

#pragma pack(push, 2)
struct ImageDescription
{
    int32_t idSize; // the description and its extensions, in bytes
    CodecType cType;
    int32_t resvd1;
    int16_t resvd2;
    int16_t dataRefIndex;
    int16_t version;
    int16_t revisionLevel;
    int32_t vendor;
    CodecQ temporalQuality;
    CodecQ spatialQuality;
    int16_t width;
    int16_t height;
    Fixed hRes;
    Fixed vRes;
    int32_t dataSize;
    int16_t frameCount;
    unsigned char name[32]; // a length byte, then the characters
    int16_t depth;
    int16_t clutID;
};
#pragma pack(pop)
static_assert(sizeof(ImageDescription) == 86, "the description is 86 bytes");
typedef ImageDescription* ImageDescriptionPtr;
typedef ImageDescriptionPtr* ImageDescriptionHandle;

enum
{
    codecLosslessQuality = 0x400,
    codecMaxQuality = 0x3FF,
    codecHighQuality = 0x300,
};

// Property class and ids of image descriptions, and their extension types.
enum
{
    kQTPropertyClass_ImageDescription = 0x69647363,            // 'idsc'
    kICMImageDescriptionPropertyID_EncodedWidth = 0x656E6377,  // 'encw', SInt32
    kICMImageDescriptionPropertyID_EncodedHeight = 0x656E6368, // 'ench', SInt32
    kICMImageDescriptionPropertyID_FieldInfo = 0x6669656C,     // 'fiel', FieldInfoImageDescriptionExtension2
    kICMImageDescriptionPropertyID_NCLCColorInfo =
        0x6E636C63, // 'nclc', NCLCColorInfoImageDescriptionExtension
    kICMImageDescriptionPropertyID_PixelAspectRatio =
        0x70617370, // 'pasp', PixelAspectRatioImageDescriptionExtension
    kICMImageDescriptionPropertyID_CleanAperture =
        0x636C6170, // 'clap', CleanApertureImageDescriptionExtension
};

// 'fiel': the number of fields and their order.
struct FieldInfoImageDescriptionExtension2
{
    uint8_t fields;
    uint8_t detail;
};
// 'nclc': colour primaries, transfer function and matrix.
struct NCLCColorInfoImageDescriptionExtension
{
    OSType colorParamType; // 'nclc'
    uint16_t primaries;
    uint16_t transferFunction;
    uint16_t matrix;
};
// 'pasp': horizontal and vertical spacing.
struct PixelAspectRatioImageDescriptionExtension
{
    uint32_t hSpacing;
    uint32_t vSpacing;
};
// 'clap': each as numerator and denominator.
struct CleanApertureImageDescriptionExtension
{
    uint32_t cleanApertureWidthN, cleanApertureWidthD;
    uint32_t cleanApertureHeightN, cleanApertureHeightD;
    int32_t horizOffN;
    uint32_t horizOffD;
    int32_t vertOffN;
    uint32_t vertOffD;
};

enum
{
    kICMPropertyNotFoundErr = -8981, // a property this stand-in does not know
    codecErr = -8960,
    codecUnimpErr = -8961,
    codecConditionErr = -8972,
};

// Appends the extension atom of a known 'idsc' property (its value in host order, size bytes as the
// property's type) and grows the handle and idSize. paramErr for a null handle or value or a size other than
// the property's, kICMPropertyNotFoundErr for another class or id, memFullErr when the handle cannot grow.
OSStatus ICMImageDescriptionSetProperty(ImageDescriptionHandle desc, ComponentPropertyClass propClass,
                                        ComponentPropertyID propID, ByteCountValue size, const void* value);
// A new handle (the caller's) with the payload of the index-th (from 1) extension atom of that
// type, fields big-endian as stored; paramErr when there is no such atom.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index);
