/*
 * Rejects null arguments with -50, then passes the image to the Cairo context's top-down drawing.
 */
#include "Carbon/HIView.h"

#include "CoreGraphics/CGCairo.h"

OSStatus HIViewDrawCGImage(CGContextRef context, const HIRect* bounds, CGImageRef image)
{
    if (!context || !bounds || !image)
        return -50;
    CGCairoContextDrawImageTopDown(context, *bounds, image);
    return 0;
}
