/*
 * Supplies only constants and record layouts, with no functions of its own. A caller sends one of
 * the selectors to a digitizer instance, and the records and flags here describe data that goes
 * with such calls.
 */
#pragma once
// Video digitizer components as hosts call them: the selectors, the digitizer information record,
// the compression list entries and the capture-state flags. Parameters travel in call order after
// the instance (Components.h).
#include "CoreServices/MacRect.h"
#include "CoreServices/MacTypes.h"
#include "QuickTime/Components.h"
#include "QuickTime/ImageCompression.h"
#include "QuickTime/Movies.h"

#include <cstdint>

// Both names are aliases of the same type, so the compiler does not notice when one is passed for
// the other.
typedef ComponentInstance VideoDigitizerComponent;
typedef ComponentInstance CodecComponent;

enum
{
    videoDigitizerComponentType = 0x76646967, // 'vdig'
    vdigInterfaceRev = 2,
};

enum
{
    // These numbers are the call interface between host and component, so existing values must
    // stay as they are. The gaps in the sequence are part of it.
    kVDGetMaxSrcRectSelect = 1,
    kVDGetActiveSrcRectSelect = 2,
    kVDSetDigitizerRectSelect = 3,
    kVDGetDigitizerRectSelect = 4,
    kVDGetVBlankRectSelect = 5,
    kVDGetDigitizerInfoSelect = 25,
    kVDGetCurrentFlagsSelect = 26,
    kVDGetVideoDefaultsSelect = 59,
    kVDGetNumberOfInputsSelect = 60,
    kVDGetInputFormatSelect = 61,
    kVDSetInputSelect = 62,
    kVDGetInputSelect = 63,
    kVDSetInputStandardSelect = 64,
    kVDSetCompressionSelect = 68,
    kVDCompressOneFrameAsyncSelect = 69,
    kVDCompressDoneSelect = 70,
    kVDReleaseCompressBufferSelect = 71,
    kVDGetImageDescriptionSelect = 72,
    kVDResetCompressSequenceSelect = 73,
    kVDSetCompressionOnOffSelect = 74,
    kVDGetCompressionTypesSelect = 75,
    kVDSetTimeBaseSelect = 76,
    kVDSetFrameRateSelect = 77,
    kVDGetDataRateSelect = 78,
    kVDGetSoundInputDriverSelect = 79,
    kVDGetPreferredTimeScaleSelect = 81,
    kVDSetDataRateSelect = 84,
    kVDGetTimeCodeSelect = 85,
    kVDGetCompressionTimeSelect = 88,
    kVDGetPreferredImageDimensionsSelect = 91,
    kVDGetInputNameSelect = 92,
    kVDGetDeviceNameAndFlagsSelect = 94,
    kVDCaptureStateChangingSelect = 95,
    kVDGetUniqueIDsSelect = 96,
    kVDSelectUniqueIDsSelect = 97,
    kVDCopyPreferredAudioDeviceSelect = 99,
};

// Capture-state flags of kVDCaptureStateChangingSelect.
enum
{
    // Each flag is a separate bit, so they combine with OR: starting a preview is 1 | 4 = 5.
    vdFlagCaptureStarting = 1 << 0,
    vdFlagCaptureStopping = 1 << 1,
    vdFlagCaptureIsForPreview = 1 << 2,
    vdFlagCaptureIsForRecord = 1 << 3,
    vdFlagCaptureLowLatency = 1 << 4,
};

// Result codes of the digitizers.
enum
{
    noHardwareErr = -200,
    digiUnimpErr = -2201,
    qtParamErr = -2202,
};

// No packing is set here, unlike for ImageDescription, so natural alignment applies: two padding
// bytes follow vdigType, and the pointers have the host's width.
struct DigitizerInfo
{
    int16_t vdigType;
    int32_t inputCapabilityFlags;
    int32_t outputCapabilityFlags;
    int32_t inputCurrentFlags;
    int32_t outputCurrentFlags;
    int16_t slot;
    void* gdh;
    void* maskgdh;
    int16_t minDestHeight;
    int16_t minDestWidth;
    int16_t maxDestHeight;
    int16_t maxDestWidth;
    int16_t blendLevels;
    int32_t reserved;
};

struct VDCompressionList
{
    CodecComponent codec;
    CodecType cType;
    // A Str63 is a length byte followed by up to 63 characters.
    Str63 typeName;
    Str63 name;
    int32_t formatFlags;
    int32_t compressFlags;
    int32_t reserved;
};
// The record carries no entry count, so code walking the list has to learn the count elsewhere.
typedef VDCompressionList* VDCompressionListPtr;
typedef VDCompressionListPtr* VDCompressionListHandle;
