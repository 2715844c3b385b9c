// Messages from the video programs to the setup applications: a key and a value, sent as a
// distributed notification on the application's own name, after opening the application when it
// is not asked not to. Only programs of the same user reach a listener.
#pragma once

#include "CoreFoundation/CFString.h"

namespace InterAppMsgApi
{

// 0 the audio setup application, 1 the video setup application; other values name none.
enum OrvoConsoleType : int
{
    kOrvoAudioConsole = 0,
    kOrvoVideoConsole = 1
};
// A window selector that LaunchOrvoConsole accepts and does not use.
typedef int WindowType;

extern const char* const kFWVideoConsoleTargetName; // "com.orvo.firewire.video.configapp"
extern const char* const kFWAudioConsoleTargetName; // "com.orvo.firewire.audio.configapp"
extern const char* const kFWVideoConsolePath;       // "/Applications/Quellmar.app"
extern const char* const kFWAudioConsolePath;       // ".../Fendral.kext/Contents/MacOS/Tessaly.app"
extern const CFStringRef kMsgKey;                   // "MsgKey"
extern const CFStringRef kMsgValue;                 // "MsgValue"

class MsgBroadcaster
{
public:
    explicit MsgBroadcaster(const char* name);
    ~MsgBroadcaster();
    MsgBroadcaster(const MsgBroadcaster&) = delete;
    MsgBroadcaster& operator=(const MsgBroadcaster&) = delete;
    // Posts the key and value as 32-bit numbers; nothing is posted when the message cannot be made.
    void BroadcastMsg(long key, long value);

private:
    struct Impl;
    Impl* fImpl;
};

// Hears the messages on one name, from construction to destruction, on the run loop of the thread
// that made it. A message that arrives while HandleMsg runs on that thread is dropped.
class MsgListener
{
public:
    virtual ~MsgListener();
    MsgListener(const MsgListener&) = delete;
    MsgListener& operator=(const MsgListener&) = delete;
    virtual void HandleMsg(long key, long value) = 0;

protected:
    explicit MsgListener(const char* name);

private:
    struct Impl;
    Impl* fImpl;
};

// The setup applications derive from it and implement HandleMsg.
class OrvoConsoleMsgListener : private MsgListener
{
public:
    explicit OrvoConsoleMsgListener(OrvoConsoleType t);
};

// Opens the application of that console (the video one for 1, else the audio one); the result is
// not examined.
void LaunchOrvoConsole(OrvoConsoleType t, WindowType window = 0);
// Unless flags bit 0 is set, opens the application first; then sends the message to console 1
// (video) or 0 (audio); any other console gets nothing.
void SendMsgToOrvoConsole(OrvoConsoleType t, long key, long value, unsigned long flags);
// The last path component of the program's first argument; "" when there is none or it is
// "LaunchCFMApp".
const char* GetProgramName();
// The same rule for a given program path (null gives "").
const char* ProgramNameFromPath(const char* path);

} // namespace InterAppMsgApi
