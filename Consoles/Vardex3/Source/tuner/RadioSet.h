#pragma once
// Radio behaviour for a group of independent on/off buttons: when one turns on, the others turn
// off, and one client hears which was chosen (or, when allowed, that none is).
#include "controls/ButtonView.h"

#include <vector>

class RadioSet : public ButtonClient
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void RadioSetChanged(RadioSet* set, ButtonView* chosen, eBtnState state,
                                     unsigned long modifiers) = 0;
    };

    RadioSet() = default;
    // Detaches itself from every member.
    ~RadioSet() override;
    RadioSet(RadioSet const&) = delete;
    RadioSet& operator=(RadioSet const&) = delete;

    void SetClient(Client* client) { fClient = client; }
    void SetAllowOffState(bool allow) { fAllowOffState = allow; }
    // False for null and for a new member; true (and nothing changes) for a member already held.
    bool AddButton(ButtonView* button);
    // Shows a choice without telling the client; a null choice turns every member off only when
    // off states are allowed.
    void SetState(ButtonView* chosen);
    void ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long modifiers) override;

    std::vector<ButtonView*> const& GetButtons() const { return fButtons; }

private:
    std::vector<ButtonView*> fButtons;
    Client* fClient = nullptr;
    bool fAllowOffState = false;
};
