#pragma once
// Basic types of the CoreServices calls beyond those of CoreFoundation.
#include "CoreFoundation/CFBase.h"

typedef unsigned long ByteCount;
typedef unsigned long ItemCount;
typedef unsigned long UniCharCount;
typedef long Size;
typedef unsigned char Str63[64];
typedef const unsigned char* ConstStr255Param;
typedef char* Ptr;
typedef Ptr* Handle;
typedef SInt8 SignedByte;

struct Point
{
    short v;
    short h;
};
typedef struct Point Point;
