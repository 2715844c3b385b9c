#pragma once
// Video output components as hosts call them, the framework's base video output component that a
// device's output delegates to, offscreen graphics worlds of a pixel type, and the registration of
// private pixel types.
//
// The base video output ('vout', 'base', 'appl') keeps the client name and the display mode, and
// lets one instance at a time begin: a second Begin while one has begun answers
// videoOutputInUseErr. It is built in: OpenDefaultComponent finds it without registration.
#include "CoreServices/MacRect.h"
#include "QuickTime/Atoms.h"
#include "QuickTime/Components.h"

#include <cstdint>

typedef ComponentInstance QTVideoOutputComponent;

enum
{
    QTVideoOutputComponentType = 0x766F7574,        // 'vout'
    QTVideoOutputComponentBaseSubType = 0x62617365, // 'base'
};

enum
{
    kQTVideoOutputGetDisplayModeListSelect = 1,
    kQTVideoOutputGetCurrentClientNameSelect = 2,
    kQTVideoOutputSetClientNameSelect = 3,
    kQTVideoOutputGetClientNameSelect = 4,
    kQTVideoOutputBeginSelect = 5,
    kQTVideoOutputEndSelect = 6,
    kQTVideoOutputSetDisplayModeSelect = 7,
    kQTVideoOutputGetDisplayModeSelect = 8,
    kQTVideoOutputCustomConfigureDisplaySelect = 9,
    kQTVideoOutputSaveStateSelect = 10,
    kQTVideoOutputRestoreStateSelect = 11,
    kQTVideoOutputGetGWorldSelect = 12,
    kQTVideoOutputGetGWorldParametersSelect = 13,
    kQTVideoOutputGetIndSoundOutputSelect = 14,
    kQTVideoOutputGetClockSelect = 15,
    kQTVideoOutputSetEchoPortSelect = 16,
    kQTVideoOutputGetIndImageDecompressorSelect = 17,
    kQTVideoOutputBaseSetEchoPortSelect = 18,
    kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect = 22,
};

// Display-mode atoms of a video output's list.
enum
{
    kQTVODisplayModeItem = 0x71646D69,        // 'qdmi'
    kQTVODimensions = 0x64696D6E,             // 'dimn'
    kQTVOResolution = 0x7265736C,             // 'resl'
    kQTVORefreshRate = 0x72656672,            // 'refr'
    kQTVOPixelType = 0x7069786C,              // 'pixl'
    kQTVOName = 0x6E616D65,                   // 'name'
    kQTVODecompressors = 0x6465636F,          // 'deco'
    kQTVODecompressorType = 0x64657479,       // 'dety'
    kQTVODecompressorContinuous = 0x636F6E74, // 'cont'
    kQTVODecompressorComponent = 0x636D7074,  // 'cmpt'
};

enum
{
    videoOutputInUseErr = -2090,
};

// Calls of a video output instance.
ComponentResult QTVideoOutputBegin(QTVideoOutputComponent vo);
ComponentResult QTVideoOutputEnd(QTVideoOutputComponent vo);
ComponentResult QTVideoOutputSetDisplayMode(QTVideoOutputComponent vo, long displayModeID);
ComponentResult QTVideoOutputGetDisplayMode(QTVideoOutputComponent vo, long* displayModeID);
ComponentResult QTVideoOutputSetClientName(QTVideoOutputComponent vo, ConstStr255Param str);
ComponentResult QTVideoOutputGetDisplayModeList(QTVideoOutputComponent vo,
                                                QTAtomContainer* outDisplayModeList);

// Opens the first component of the type and subtype (any manufacturer); the built-in base
// components are found without registration. invalidComponentID when there is none.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci);
// Sets the target of an instance (its target selector).
ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target);

// An offscreen picture of a pixel type: rows of rowBytes bytes from baseAddr.
struct GWorldRecord
{
    OSType pixelFormat;
    Rect bounds;
    int32_t rowBytes;
    uint8_t* baseAddr;
};
typedef GWorldRecord* GWorldPtr;
typedef uint32_t GWorldFlags;

// A new graphics world (the caller's) of the pixel type over bounds; the pixel type's bits per
// pixel come from its registration (24 when unregistered). paramErr for empty bounds, memFullErr.
OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, void* cTable,
                  void* aGDevice, GWorldFlags flags);
void DisposeGWorld(GWorldPtr offscreenWorld);

// A private pixel type's description as registered.
struct ICMPixelFormatInfo
{
    uint32_t size; // of this record as the caller knows it
    uint32_t formatFlags;
    int32_t bitsPerPixel[14];
    uint8_t reserved[36]; // not read
};
static_assert(sizeof(ICMPixelFormatInfo) == 100, "the pixel format record is 100 bytes");
typedef ICMPixelFormatInfo* ICMPixelFormatInfoPtr;
// Registers (or re-registers alike) a pixel type; paramErr for a null record or a size below 8.
OSErr ICMSetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr theInfo);
// The registered description; paramErr when the type is not registered.
OSErr ICMGetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr theInfo);
