#pragma once
// Text encodings and the Text Encoding Converter. The converter knows Mac Roman and UTF-16 (in
// the host's byte order) in both directions.
#include "CoreFoundation/CFBase.h"
#include "CoreServices/MacErrors.h"
#include "CoreServices/MacTypes.h"

CF_EXTERN_C_BEGIN

typedef UInt32 TextEncoding;
typedef UInt32 TextEncodingBase;
typedef UInt32 TextEncodingVariant;
typedef UInt32 TextEncodingFormat;
typedef UInt8* TextPtr;
typedef const UInt8* ConstTextPtr;
typedef struct OpaqueTECObjectRef* TECObjectRef;

enum
{
    kTextEncodingMacRoman = 0,
    kTextEncodingUnicodeDefault = 0x0100,
    kTextEncodingDefaultVariant = 0,
    kTextEncodingDefaultFormat = 0
};

// Packs base, variant and format into one encoding value.
TextEncoding CreateTextEncoding(TextEncodingBase base, TextEncodingVariant variant,
                                TextEncodingFormat format);
TextEncodingBase GetTextEncodingBase(TextEncoding encoding);

OSStatus TECCreateConverter(TECObjectRef* newConverter, TextEncoding inputEncoding,
                            TextEncoding outputEncoding);
OSStatus TECDisposeConverter(TECObjectRef converter);
OSStatus TECClearConverterContextInfo(TECObjectRef converter);
// Converts as much of the input as fits in the output. Characters the output encoding cannot
// hold are written as '?' (the conversion goes on). Returns kTECOutputBufferFullStatus when the
// output ran out of room before the input ended.
OSStatus TECConvertText(TECObjectRef converter, ConstTextPtr inputBuffer, ByteCount inputBufferLength,
                        ByteCount* actualInputLength, TextPtr outputBuffer, ByteCount outputBufferLength,
                        ByteCount* actualOutputLength);

CF_EXTERN_C_END
