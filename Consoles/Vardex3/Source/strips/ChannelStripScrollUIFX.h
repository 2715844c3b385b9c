#pragma once
// The INPUTS or OUTPUTS row of the effects console: 32 channel strips at fixed places (strip i at
// x = 82 i) over a scroll bar. Scrolling moves no view: it re-binds column i to the (first + i)-th
// visible channel strip of the device. The scroll position is kept per device in the
// preferences and read back when a row for the same device is built.
#include "controls/ScrollBar.h"

#include "UI/ChainOfCommand.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>
#include <vector>

class ChannelStripUI;
class ConsoleClient;
class Device;

class ChannelStripScrollUIFX : public Zorbine::View, public Zorbine::RequestHandler, public ScrollBarClient
{
public:
    // n: the columns shown (at most 32); outputs: an output row, else an input row.
    ChannelStripScrollUIFX(Zorbine::RequestHandler* handler, Device* device, unsigned long n, bool outputs);
    ~ChannelStripScrollUIFX() override;

    // ^ScrollBarClient
    void ScrollPosChanged(ScrollBarBase* bar, unsigned long step) override;
    // ^Zorbine::RequestHandler: the row handles no command.
    bool CanHandle(Zorbine::CommandSpecifier const&) override { return false; }
    bool HandleCommand(Zorbine::CommandSpecifier const&) override { return false; }

    unsigned long GetNumChannelStrips() const;
    unsigned long GetChannelStripFromNthVisibleChannelStrip(unsigned long n) const;
    // Re-binds every column to the scroll position (clamped so that the last page is full) and
    // updates the scroll bar.
    void Reconnect();
    // Scrolls just far enough to show a visible-strip number; nothing when it is shown already.
    void MakeChannelVisible(unsigned long strip);
    // Sets the column count, limited to 0 to 32 (the strips that exist), and reconnects.
    void Resize(long n);
    void SwitchToFullWindowMode(bool on);
    void SetSmallUI(unsigned long selection, unsigned long modifiers);
    void SetEQScale(unsigned long scale);
    void SetConsoleClient(ConsoleClient* client);

    unsigned long GetFirst() const { return fFirst; }
    unsigned long GetColumns() const { return fColumns; }
    ChannelStripUI* GetStrip(unsigned long i) const { return i < fStrips.size() ? fStrips[i] : nullptr; }
    ScrollBar& GetScrollBar() { return fScrollBar; }

private:
    template <class Fn> void ForEachStrip(Fn&& fn)
    {
        for (ChannelStripUI* strip : fStrips)
            if (strip != nullptr)
                fn(*strip);
    }

    Device* fDevice;
    UString fPrefDomain;
    UString fPrefKey;
    std::vector<ChannelStripUI*> fStrips; // owned
    ScrollBar fScrollBar;
    uint32_t fFirst = 0;
    uint32_t fColumns = 0;
    bool fOutputs;
};

// A column count as the rows take it: negative gives 0, more than 32 gives 32.
uint32_t ClampColumns(long n);
