/*
 * Turns parameter changes into notices and appends them to one queue, fNotices, which the header's
 * accessors read, clear or hand over. Both update overloads start from MakeNotice, which fills in
 * the addressing, then add a number or a text. Property requests arriving from a plug-in are
 * refused.
 */
#include "model/PlugInHost.h"

#include "model/ValueMath.h"

#include <cstring>

namespace
{
VardexPlugInApi::VardexHostPropertyRequest MakeNotice(VardexPlugInApi::VardexPlugInHost* host,
                                                      PlugInPropertyKey const& key)
{
    VardexPlugInApi::VardexHostPropertyRequest notice;
    // Clearing the whole record first leaves a zero in whichever of value and text the caller does
    // not set.
    std::memset(&notice, 0, sizeof notice);
    notice.host = host;
    notice.kind = key.fKind;
    notice.property = key.fProperty;
    notice.bus = key.fBus;
    notice.channel = key.fChannel;
    return notice;
}
} // namespace

PlugInHost::PlugInHost() : fModifiers(0) {}

PlugInHost::~PlugInHost() = default;

bool PlugInHost::GetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest*)
{
    return false;
}

bool PlugInHost::SetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest*)
{
    return false;
}

void PlugInHost::UpdatePropertyWithKey(PlugInPropertyKey key, float value)
{
    VardexPlugInApi::VardexHostPropertyRequest notice = MakeNotice(this, key);
    notice.value = SaturateToUInt32(value);
    fNotices.push_back(notice);
}

void PlugInHost::UpdatePropertyWithKey(PlugInPropertyKey key, UString const& text)
{
    VardexPlugInApi::VardexHostPropertyRequest notice = MakeNotice(this, key);
    // A text of 64 or more characters fills the field with no closing zero; a shorter one ends in
    // the cleared bytes.
    const unsigned long n = text.length() < sizeof notice.text ? text.length() : sizeof notice.text;
    for (unsigned long i = 0; i < n; ++i)
    {
        const unsigned short unit = text[i];
        notice.text[i] = unit < 128 ? static_cast<char>(unit) : ' ';
    }
    fNotices.push_back(notice);
}
