// Another program that sends messages to the setup applications: each argument is a step.
//   send=CONSOLE,KEY,VALUE,FLAGS   SendMsgToOrvoConsole
//   keyonly=CONSOLE,KEY            a notification on the console's name with "MsgKey" alone
//   wide=CONSOLE,KEY,VALUE         both entries as 64-bit numbers
//   mark=NAME                      a notification on another name (no user info)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CoreFoundation/CoreFoundation.h"
#include "lib/InterAppMsgApi.h"

namespace
{

// The name also serves as the notification's object. info may be null, and the last argument asks
// for delivery even to suspended observers.
void Post(const char* name, CFDictionaryRef info)
{
    CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), n, n, info, true);
    CFRelease(n);
}

// The dictionary must have been created with the CFType callbacks: it then retains the number, and
// the release here drops only this function's own reference.
void Put(CFMutableDictionaryRef d, CFStringRef key, long long value)
{
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &value);
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

// Every value other than 1 means audio, so 2 does as well.
const char* NameOf(long console)
{
    return console == 1 ? InterAppMsgApi::kFWVideoConsoleTargetName
                        : InterAppMsgApi::kFWAudioConsoleTargetName;
}

} // namespace

// Steps run in the order given, so a mark placed last tells the receiver that the earlier messages
// were sent before it.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const std::string verb = arg.substr(0, arg.find('='));
        // Skips the verb and its '=': for "mark=NAME" that is 5 characters.
        const char* rest = arg.c_str() + verb.size() + 1;
        long long a = 0, b = 0, c = 0, d = 0;
        if (verb == "send" && std::sscanf(rest, "%lld,%lld,%lld,%lld", &a, &b, &c, &d) == 4)
            InterAppMsgApi::SendMsgToOrvoConsole(static_cast<InterAppMsgApi::OrvoConsoleType>(a),
                                                 static_cast<long>(b), static_cast<long>(c),
                                                 static_cast<unsigned long>(d));
        else if ((verb == "keyonly" && std::sscanf(rest, "%lld,%lld", &a, &b) == 2) ||
                 (verb == "wide" && std::sscanf(rest, "%lld,%lld,%lld", &a, &b, &c) == 3))
        {
            CFMutableDictionaryRef info = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            // Both verbs store the key; only "wide" adds the value, so "keyonly" leaves an
            // incomplete message.
            Put(info, InterAppMsgApi::kMsgKey, b);
            if (verb == "wide")
                Put(info, InterAppMsgApi::kMsgValue, c);
            Post(NameOf(static_cast<long>(a)), info);
            CFRelease(info);
        }
        else if (verb == "mark")
            Post(rest, nullptr);
        else
        {
            // A bad step ends the run with code 1, but the steps before it have already been sent.
            std::fprintf(stderr, "message sender: cannot do \"%s\"\n", arg.c_str());
            return 1;
        }
    }
    return 0;
}
