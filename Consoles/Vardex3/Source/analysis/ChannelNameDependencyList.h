#pragma once
// The Values whose changes alter which channel names an analysis tool shows: the active channel
// pair (device parameter 2), the host inputs analysed as the left and right channel (16, 17) and
// what each host input is assigned to (section 8, host input i, page 0, parameter 1). A tool binds
// itself to all of them and asks whether a Value that changed is one of them.
#include <vector>

class Device;
class UIControl;
class Value;

class AnalysisToolsChannelNameDependencyList
{
public:
    explicit AnalysisToolsChannelNameDependencyList(Device* device);
    // Disconnects nothing: the owner calls Disconnect first.
    virtual ~AnalysisToolsChannelNameDependencyList();

    // Binds the control to every dependency the device has; nothing for a null device.
    void Connect(UIControl* control);
    // Unbinds the control from all of them and forgets them.
    void Disconnect(UIControl* control);

    bool IsAScopeHostInIDValue(Value* v) const;
    bool IsAHostInputAssignValue(Value* v) const;
    bool IsADependency(Value* v) const;

    Value* GetActiveIOValue() const { return fActiveIO; }
    std::vector<Value*> const& GetHostInputAssignValues() const { return fHostInputAssign; }

private:
    Device* fDevice;
    Value* fActiveIO = nullptr;
    Value* fLeftHostIn = nullptr;
    Value* fRightHostIn = nullptr;
    std::vector<Value*> fHostInputAssign;
};
