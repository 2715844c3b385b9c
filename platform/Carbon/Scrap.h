// The clipboard ("scrap"): one current scrap holding data in several flavours, each flavour a
// four-character type and its bytes. Under the GTK back end the scrap is the desktop clipboard
// (text flavours only); offscreen it lives in this process.
#pragma once

#include "Carbon/CarbonTypes.h"

typedef struct OpaqueScrapRef* ScrapRef;
typedef UInt32 ScrapFlavorType;
typedef UInt32 ScrapFlavorFlags;

enum : ScrapFlavorType
{
    kScrapFlavorTypeText = 0x54455854,   // 'TEXT': one-byte text
    kScrapFlavorTypeUnicode = 0x75747874 // 'utxt': UTF-16 text in host byte order
};

enum : ScrapFlavorFlags
{
    kScrapFlavorMaskNone = 0
};

enum
{
    noScrapErr = -100, // no scrap to read
    noTypeErr = -102,  // the flavour is not on the scrap
    scrapFlavorNotFoundErr = -102,
    internalScrapErr = -4988,
    duplicateScrapFlavorErr = -4989, // the flavour was already put since the last clear
    badScrapRefErr = -4990           // the reference is stale: the scrap was cleared since
};

CF_EXTERN_C_BEGIN

// Empties the scrap; references taken before become stale.
OSStatus ClearCurrentScrap(void);
// A reference to the current scrap (valid until the next clear).
OSStatus GetCurrentScrap(ScrapRef* scrap);
// Adds a flavour; each flavour may be put once per clear.
OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flags, Size flavorSize,
                        const void* flavorData);
OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount);
// *byteCount: room at destination on entry, bytes copied on return.
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination);

CF_EXTERN_C_END
