// A small host for the sequencer's video plug-ins: opens a plug-in bundle as a CFPlugIn, finds the
// factory it declares for the video plug-in type, has the factory make a plug-in object and asks
// it for the plug-in interface; and reads the UTF-16 names the plug-in's objects copy into
// buffers sized in bytes. One thread.
#pragma once

#include <string>

#include "SequencerVideo/QNVideoInterfaces.h"

namespace seqvideohost
{
class SequencerVideoHost
{
public:
    explicit SequencerVideoHost(const std::string& bundlePath);
    // Releases the plug-in (its code stays loaded while any of its objects live).
    ~SequencerVideoHost();
    SequencerVideoHost(const SequencerVideoHost&) = delete;
    SequencerVideoHost& operator=(const SequencerVideoHost&) = delete;

    // The bundle was opened and declares a factory for the video plug-in type.
    bool Loaded() const { return fFactory != nullptr; }
    // The declared factory's identifier; null when none.
    CFUUIDRef Factory() const { return fFactory; }
    // The bundle's plug-in; null when the folder could not be opened.
    CFPlugInRef PlugIn() const { return fPlugIn; }
    // A new plug-in object (one reference, the caller's) through the factory and the plug-in
    // interface; null when the factory makes none or it does not answer the interface.
    QNVideoPlugIn::IPlugIn* CreatePlugIn();

private:
    CFPlugInRef fPlugIn = nullptr;
    CFUUIDRef fFactory = nullptr; // one reference
};

// Calls get(buffer, bytes) with a buffer of `bytes` bytes and, on success, sets `text` to the
// UTF-16 units before the terminating zero. Returns get's status.
template <class Get> HRESULT ReadUTF16Name(Get get, int bytes, std::u16string& text)
{
    std::u16string buffer(static_cast<size_t>(bytes > 0 ? (bytes + 1) / 2 : 0) + 1, u'\xFFFF');
    const HRESULT status = get(reinterpret_cast<UniChar*>(buffer.data()), bytes);
    if (status == 0)
        text.assign(buffer.c_str());
    return status;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" of identifier bytes.
std::string UUIDBytesToString(const CFUUIDBytes& bytes);
} // namespace seqvideohost
