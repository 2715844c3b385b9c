// Edit fields that tell their listeners of a change once, when the user leaves the field, and
// let Escape restore the content from before the edit: TextEditBox for text, NumEditBox for whole
// numbers within the control's range (0 to 127 unless set otherwise).
#pragma once

#include <string>
#include <vector>

#include "PowerPlant/LControl.h"

class TextEditBox : public LEditText
{
public:
    explicit TextEditBox(LStream* stream) : LEditText(stream) {}
    bool HandleKeyPress(const EventRecord& event) override;

protected:
    void BeTarget() override;
    void DontBeTarget() override;

private:
    std::string savedText;
};

class NumEditBox : public LEditText
{
public:
    explicit NumEditBox(LStream* stream);
    bool HandleKeyPress(const EventRecord& event) override;
    // Out of the range: the range alert, then the nearest bound.
    void SetValue(SInt32 value) override;
    void SetMinValue(SInt32 value) override;
    void SetMaxValue(SInt32 value) override;

protected:
    void BeTarget() override;
    void DontBeTarget() override;

private:
    SInt32 savedValue = 0;
};

// Makes the field's super view the target when it is a commander, else its super-commander.
void LeaveEditField(LEditText* field);

// A popup button with a value of type T per item (element i - 1 for item i).
template <class T, ClassIDT kClassID> class PopupMenu : public LPopupButton
{
public:
    static constexpr ClassIDT class_ID = kClassID;
    explicit PopupMenu(LStream* stream) : LPopupButton(stream) {}

    void AddString(const char* text, T value)
    {
        fData.push_back(value);
        AppendMenu(std::string(text ? text : "").substr(0, 255), true);
    }
    void ClearAll()
    {
        fData.clear();
        DeleteAllMenuItems();
    }
    // The data of the current item; false while the current item has none.
    bool GetCurrentData(T& out) const
    {
        const SInt32 item = GetValue();
        if (item < 1 || size_t(item) > fData.size())
            return false;
        out = fData[size_t(item) - 1];
        return true;
    }
    const std::vector<T>& GetData() const { return fData; }

private:
    std::vector<T> fData;
};

using ValuePopupMenu = PopupMenu<unsigned long, 0x504F504D>; // 'POPM'
