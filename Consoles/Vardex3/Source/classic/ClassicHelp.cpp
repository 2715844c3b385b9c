/*
 * Builds four-line help texts, registers them for rectangles, passes a strip's mouse position to
 * its LCD client, and reads or writes single numbers in a preference domain.
 */
#include "classic/ClassicHelp.h"

namespace Classic
{

HelpTexts Texts(std::initializer_list<eLCDString> own, std::initializer_list<eLCDString> trailing)
{
    HelpTexts texts{LCDLegacyStrings::kLCDEmpty, LCDLegacyStrings::kLCDEmpty, LCDLegacyStrings::kLCDEmpty,
                    LCDLegacyStrings::kLCDEmpty};
    size_t n = 0;
    // The own texts go in first, so what overflows four is lost from the end of the trailing list:
    // three own texts and two trailing ones keep only the first trailing one. Slots that get
    // nothing keep the empty text set above.
    for (auto list : {own, trailing})
        for (eLCDString id : list)
            if (n < texts.size())
                texts[n++] = id;
    return texts;
}

void Register(LCDClient& client, Zorbine::Rect const& rect, HelpTexts const& texts)
{
    client.SetRect(rect, texts[0], texts[1], texts[2], texts[3]);
}

void ForwardMouse(LCDClient* client, Zorbine::View::MousePosInfo info, Zorbine::Point const& p)
{
    if (client == nullptr)
        return;
    if (info == 0)
        client->OnMouseOver(p);
    else if (info == 1)
        client->OnMouseOut();
}

} // namespace Classic

#include "Prefs/Preference.h"
#include "UString/UString.h"

namespace Classic
{

void StoreNumber(UString const& domain, char const* key, long value)
{
    Zorbine::Preference prefs(domain);
    prefs.SetNumericProperty(UString(key, UString::kUTF8Encoding), value);
}

bool ReadNumber(UString const& domain, char const* key, long& value)
{
    Zorbine::Preference prefs(domain);
    return prefs.GetNumericProperty(UString(key, UString::kUTF8Encoding), value);
}

} // namespace Classic
