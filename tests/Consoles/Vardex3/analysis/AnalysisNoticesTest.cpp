// What an analysis tool listens to on an effects model: the channel-name dependencies (active
// pair, scope host inputs, host-input assignments) and the status notice that follows the model's
// analysis effects as the sample rate changes.
#include "FakeTextLayout.h"

#include "controls/NameRig.h"

#include "analysis/ChannelNameDependencyList.h"
#include "analysis/ScopeStatusNotification.h"

using namespace ControlsTest;

namespace
{

// An effects model with or without the scope host-input Values (16, 17), a number of host inputs
// and, when asked, assignment Values for them (section 8).
class HostInputModel : public DeviceFXReference
{
public:
    HostInputModel(bool scopeHostInputs, unsigned long hostInputs, bool assignValues)
        : DeviceFXReference(NameRig::Info(), Features(scopeHostInputs))
    {
        fNumHostInputs = static_cast<uint32_t>(hostInputs);
        if (assignValues)
            for (unsigned long i = 0; i < hostInputs; ++i)
                fAssign.push_back(
                    std::make_unique<Value>(this, MakeGlobalID(8, i, 0, 1), kPlugInKeyNotExported));
    }
    static Traits Features(bool scopeHostInputs)
    {
        Traits t;
        if (scopeHostInputs)
            t.deviceFeatures &= ~(1u << 6); // feature 6 replaces the host-input choice
        return t;
    }
    using DeviceFXReference::GetValueByName;
    Value* GetValueByName(unsigned long section, unsigned long a, unsigned long b,
                          unsigned long parameter) override
    {
        if (section == 8)
            return b == 0 && parameter == 1 && a < fAssign.size() ? fAssign[a].get() : nullptr;
        return DeviceFXReference::GetValueByName(section, a, b, parameter);
    }
    std::vector<std::unique_ptr<Value>> fAssign;
};

// A tool that refreshes its channel names when a dependency changes.
struct Tool : UIControl
{
    explicit Tool(Device* device) : fList(device) {}
    void SetValue(Value* v, float) override
    {
        if (fList.IsADependency(v))
            ++fRefreshes;
    }
    AnalysisToolsChannelNameDependencyList fList;
    int fRefreshes = 0;
};

void Change(Value* v, float uiValue)
{
    v->SetUIControlValue(uiValue, 0, nullptr);
}

TEST(ChannelNameDependencies, TheListFollowsTheModelsValues)
{
    Log log;
    struct Case
    {
        char const* name;
        bool scopeHostInputs;
        unsigned long hostInputs;
        bool assignValues;
        int refreshes; // after changing 2, 16, 17 and every assignment
    };
    const Case cases[] = {
        {"host inputs with assignments", true, 4, true, 7},
        {"host inputs without assignments", true, 4, false, 3},
        {"no scope host-input Values", false, 2, false, 1},
        {"no host inputs", true, 0, false, 3},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostInputModel model(c.scopeHostInputs, c.hostInputs, c.assignValues);
        Tool tool(&model);
        tool.fList.Connect(&tool);
        EXPECT_EQ(tool.fList.GetHostInputAssignValues().size(), c.hostInputs);
        for (unsigned long parameter : {2ul, 16ul, 17ul})
            if (Value* v = model.GetDeviceValueByName(parameter))
                Change(v, 1);
        for (auto const& v : model.fAssign)
            Change(v.get(), 1);
        EXPECT_EQ(tool.fRefreshes, c.refreshes);
        // A Value that is not a dependency is none.
        Value* other = model.GetDeviceValueByName(3);
        EXPECT_FALSE(tool.fList.IsADependency(other));
        if (c.assignValues)
        {
            EXPECT_TRUE(tool.fList.IsAHostInputAssignValue(model.fAssign[1].get()));
            EXPECT_FALSE(tool.fList.IsAScopeHostInIDValue(model.fAssign[1].get()));
        }
        if (Value* left = model.GetDeviceValueByName(16))
        {
            EXPECT_TRUE(tool.fList.IsAScopeHostInIDValue(left));
        }

        // After Disconnect nothing is a dependency and nothing reaches the tool.
        tool.fList.Disconnect(&tool);
        tool.fRefreshes = 0;
        for (unsigned long parameter : {2ul, 16ul, 17ul})
            if (Value* v = model.GetDeviceValueByName(parameter))
            {
                Change(v, 0);
                EXPECT_FALSE(tool.fList.IsADependency(v));
            }
        for (auto const& v : model.fAssign)
            Change(v.get(), 0);
        EXPECT_EQ(tool.fRefreshes, 0);
    }

    // A list without a device binds nothing.
    HostInputModel model(true, 2, true);
    Tool tool(nullptr);
    tool.fList.Connect(&tool);
    Change(model.GetDeviceValueByName(2), 1);
    EXPECT_EQ(tool.fRefreshes, 0);
    EXPECT_FALSE(tool.fList.IsADependency(model.GetDeviceValueByName(2)));
}

// A model that can analyse (effect 5) only up to 48 kHz and never offers effect 6; it logs the
// questions it is asked.
class RateModel : public DeviceFXReference
{
public:
    RateModel() : DeviceFXReference(NameRig::Info()) {}
    bool GetDeviceEffectAvailable(eDeviceFeature feature) override
    {
        fAsked.push_back(std::to_string(feature));
        Value* rate = GetDeviceValueByName(5);
        return feature == 5 && rate != nullptr && rate->GetUIControlValue() <= 48000;
    }
    Log fAsked;
};

// Logs every show and hide.
struct WatchedNotice : ScopeStatusNotification
{
    using ScopeStatusNotification::ScopeStatusNotification;
    void ShowHide(bool show) override
    {
        fLog.push_back(show ? "show" : "hide");
        ScopeStatusNotification::ShowHide(show);
    }
    Log fLog;
};

class StatusNotice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCentre.PlaceInView(fRig.Root(), 20, 30);
        fCentre.SetDimensions(200, 100);
    }
    NameRig fRig;
    RateModel fModel;
    Zorbine::View fCentre;
};

TEST_F(StatusNotice, FollowsTheEffectsAsTheRateChanges)
{
    Value* rate = fModel.GetDeviceValueByName(5);
    ASSERT_NE(rate, nullptr);
    Change(rate, 96000);
    WatchedNotice notice(fRig.Root(), &fCentre);
    EXPECT_FALSE(notice.IsVisible()); // hidden from the start

    notice.Connect(&fModel);
    EXPECT_EQ(fModel.fAsked, (Log{"5", "6"}));
    EXPECT_TRUE(notice.GetMessageIsDisplayed());
    Change(rate, 44100);
    EXPECT_FALSE(notice.GetMessageIsDisplayed());
    Change(rate, 48000); // still available: no show or hide
    Change(rate, 192000);
    EXPECT_EQ(notice.fLog, (Log{"show", "hide", "show"}));

    // Setting the state it has does nothing; a null device keeps it.
    notice.SetMessageIsDisplayed(true);
    notice.Connect(nullptr);
    EXPECT_TRUE(notice.GetMessageIsDisplayed());
    EXPECT_EQ(notice.fLog.size(), 3u);

    // After Disconnect the rate no longer reaches it.
    notice.Connect(&fModel);
    notice.Disconnect();
    Change(rate, 44100);
    EXPECT_TRUE(notice.GetMessageIsDisplayed());
}

TEST_F(StatusNotice, SizedToItsTextAndCentred)
{
    auto layout = std::make_unique<FakeLayout>(127, 13, 10);
    FakeLayout* fake = layout.get();
    WatchedNotice notice(fRig.Root(), &fCentre, std::move(layout));
    EXPECT_EQ(fake->fLog, (Log{"text ScopeAudioNotAvailable", "font 1 10", "colour 1/1/1/1"}));
    EXPECT_EQ(notice.GetDimensions().width, 147);
    EXPECT_EQ(notice.GetDimensions().height, 33);
    EXPECT_FALSE(notice.SupportsFeature(Zorbine::View::kViewFeatureClicks));
    notice.PlaceInView(fRig.Root(), 0, 0);

    struct Case
    {
        char const* name;
        float width, height;
        char const* origin;
    };
    const Case cases[] = {
        {"wider centring view", 200, 100, "47,64"}, // 20 + trunc(27.5), 30 + trunc(34.5)
        {"narrower by 9: -3.5 truncates to -3", 138, 33, "17,31"},
    };
    for (Case const& c : cases)
    {
        fCentre.SetDimensions(c.width, c.height);
        notice.ReCenter();
        EXPECT_EQ(Str(notice.GetOrigin()), c.origin) << c.name;
    }
}

} // namespace
