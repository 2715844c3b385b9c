// Setting one style attribute or one layout control of a text layout, for the text tests.
#pragma once

#include "Carbon/ATSUnicode.h"

template <class T> OSStatus SetAttribute(ATSUStyle style, ATSUAttributeTag tag, T value)
{
    ByteCount size = sizeof(T);
    ATSUAttributeValuePtr ptr = &value;
    return ATSUSetAttributes(style, 1, &tag, &size, &ptr);
}

template <class T> OSStatus SetControl(ATSUTextLayout layout, ATSUAttributeTag tag, T value)
{
    ByteCount size = sizeof(T);
    ATSUAttributeValuePtr ptr = &value;
    return ATSUSetLayoutControls(layout, 1, &tag, &size, &ptr);
}
