#pragma once
// What the talkback panel and dialog tests share: mouse gestures on a button, a Value's UI value,
// and the earlier interfaces' link that counts commits and keeps the texts written to it.
#include "controls/ButtonView.h"

#include "model/LegacyRig.h"
#include "model/Value.h"

#include <map>

namespace TalkbackTest
{

// Press and release as the mouse does.
inline void Press(ButtonView& button, unsigned long modifiers = 0)
{
    button.DoClick({1, 1}, modifiers, false);
}
inline void Release(ButtonView& button, unsigned long modifiers = 0)
{
    button.DoMouseUp(modifiers);
}
inline void Click(ButtonView& button, unsigned long modifiers = 0)
{
    Press(button, modifiers);
    Release(button, modifiers);
}

inline float UI(Value* v)
{
    return v->GetUIControlValue();
}

// The earlier interface's link: it counts commits and keeps texts.
class ClassicCore : public LegacyCoreDevice
{
public:
    explicit ClassicCore(unsigned long outputs = 8) : LegacyCoreDevice(18, outputs, 0) {}
    void CommitChanges(bool) override { ++fCommits; }
    void SetValueByParamID(unsigned long id, UString const& text) override { fTexts[id] = text; }
    void GetValueByParamID(unsigned long id, UString& text) override
    {
        auto found = fTexts.find(id);
        if (found != fTexts.end())
            text = found->second;
    }
    using LegacyCoreDevice::GetValueByParamID;
    using LegacyCoreDevice::SetValueByParamID;
    int fCommits = 0;
    std::map<unsigned long, UString> fTexts;
};

} // namespace TalkbackTest
