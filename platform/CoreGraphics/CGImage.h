// Bitmap images, 8 bits per component with alpha.
#pragma once

#include <stddef.h>

#include "CoreGraphics/CGGeometry.h"

CF_EXTERN_C_BEGIN

typedef struct CGImage* CGImageRef;

CFTypeID CGImageGetTypeID(void);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);

CF_EXTERN_C_END
