#pragma once
// The Zel4's audio options that matter to video work (which audio banks it streams, the headphone
// assignment, sample-rate conversion, an additional audio delay, the programmable meters and the
// word-clock output), reached through the audio driver's in-process device object.
//
// The device object has a single client slot: the object that registered last receives the
// callbacks, and destroying any Zel4AudioAPIMac of the device clears the slot, so another object
// of the same device hears nothing more after that. Keep one object per device and process.
#include "UString/UString.h"

#include <vector>

class FireWireDevice;

class Zel4AudioAPI
{
public:
    enum OptionIndex : unsigned long
    {
        kSampleRateConversion = 0,
        kAdditionalAudioDelay = 1,
        kModelOption0 = 2, // "Programmable Meters"
        kModelOption1 = 3  // "Word Out"
    };
    enum VersionIndex : unsigned long
    {
        kDriverVersion = 0
    };

    class Listener
    {
    public:
        // Registers with api when it is not null.
        explicit Listener(Zel4AudioAPI* api);
        virtual ~Listener();
        Listener(Listener const&) = delete;
        Listener& operator=(Listener const&) = delete;
        virtual void AudioConfigChanged() = 0;
        Zel4AudioAPI* GetAPI() const { return fAPI; }

    private:
        Zel4AudioAPI* fAPI;
    };

    Zel4AudioAPI() = default;
    virtual ~Zel4AudioAPI();
    Zel4AudioAPI(Zel4AudioAPI const&) = delete;
    Zel4AudioAPI& operator=(Zel4AudioAPI const&) = delete;

    virtual bool IsValid() = 0;
    virtual bool GetBankEnable(unsigned long bank, bool input) = 0;
    virtual void SetBankEnables(unsigned long inputMask, unsigned long outputMask) = 0;
    virtual unsigned long GetPhonesAssign() = 0;
    virtual void SetPhonesAssign(unsigned long assignment) = 0;
    virtual bool GetOptionNthValue(OptionIndex index, unsigned long n, UString& name) = 0;
    virtual unsigned long GetOption(OptionIndex index) = 0;
    virtual void SetOption(OptionIndex index, unsigned long value) = 0;
    // No implementation has version texts: false, the string unchanged.
    virtual bool GetVersionString(VersionIndex index, UString& text);
    virtual void ListenersChanged(unsigned long count);

    void AddListener(Listener* listener);
    // Removes every occurrence.
    void RemoveListener(Listener* listener);
    void NotifyListeners();
    unsigned long NumListeners() const { return fListeners.size(); }

private:
    std::vector<Listener*> fListeners; // not owned
};

// The name of a 64-byte record field as Mac Roman text, read up to its first zero byte and never
// past the field.
UString MacRomanName(char const (&name)[64]);
// The same, one byte per character.
UString ByteName(char const (&name)[64]);

class Zel4AudioAPIMac : public Zel4AudioAPI
{
public:
    // Asks the sound-system device for its device object ('Mapi', interface version 10); an object
    // that did not get one is invalid and never calls the driver.
    explicit Zel4AudioAPIMac(unsigned long deviceID);
    // Over a device object already obtained (null: invalid).
    explicit Zel4AudioAPIMac(FireWireDevice* device);
    ~Zel4AudioAPIMac() override;

    bool IsValid() override;
    bool GetBankEnable(unsigned long bank, bool input) override;
    void SetBankEnables(unsigned long inputMask, unsigned long outputMask) override;
    unsigned long GetPhonesAssign() override;
    void SetPhonesAssign(unsigned long assignment) override;
    bool GetOptionNthValue(OptionIndex index, unsigned long n, UString& name) override;
    unsigned long GetOption(OptionIndex index) override;
    void SetOption(OptionIndex index, unsigned long value) override;

    FireWireDevice* GetDevice() const { return fDevice; }

private:
    class Client;
    void Attach();
    FireWireDevice* fDevice = nullptr;
    Client* fClient = nullptr; // owned
};
