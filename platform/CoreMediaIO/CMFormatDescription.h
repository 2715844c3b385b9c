// Video format descriptions: a codec type, dimensions and a dictionary of extensions, compared by
// value. The extension keys and values are those the capture plug-ins set.
#pragma once

#include "CoreFoundation/CoreFoundation.h"

#include <cstdint>

typedef const struct opaqueCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMVideoFormatDescriptionRef;
typedef UInt32 CMMediaType;
typedef UInt32 CMVideoCodecType;

struct CMVideoDimensions
{
    int32_t width;
    int32_t height;
};

enum : CMMediaType
{
    kCMMediaType_Video = 0x76696465, // 'vide'
};

enum : OSStatus
{
    kCMFormatDescriptionError_InvalidParameter = -12710,
    kCMFormatDescriptionError_AllocationFailed = -12711,
};

// Extension keys.
extern const CFStringRef kCMFormatDescriptionExtension_FormatName;
extern const CFStringRef kCMFormatDescriptionExtension_FieldCount;
extern const CFStringRef kCMFormatDescriptionExtension_ColorPrimaries;
extern const CFStringRef kCMFormatDescriptionExtension_TransferFunction;
extern const CFStringRef kCMFormatDescriptionExtension_YCbCrMatrix;
// Their values.
extern const CFStringRef kCMFormatDescriptionColorPrimaries_ITU_R_709_2;
extern const CFStringRef kCMFormatDescriptionColorPrimaries_EBU_3213;
extern const CFStringRef kCMFormatDescriptionColorPrimaries_SMPTE_C;
extern const CFStringRef kCMFormatDescriptionTransferFunction_ITU_R_709_2;
extern const CFStringRef kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2;
extern const CFStringRef kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4;

// Dimensions must be positive; the extensions (may be null) are copied.
OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef allocator, CMVideoCodecType codecType, int32_t width,
                                        int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* formatDescriptionOut);
// Same media type, codec type, dimensions and extensions.
Boolean CMFormatDescriptionEqual(CMFormatDescriptionRef a, CMFormatDescriptionRef b);
CMMediaType CMFormatDescriptionGetMediaType(CMFormatDescriptionRef description);
UInt32 CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description);
// Not retained for the caller; null when absent.
CFDictionaryRef CMFormatDescriptionGetExtensions(CMFormatDescriptionRef description);
CFPropertyListRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description, CFStringRef key);
