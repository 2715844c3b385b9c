// Another program on the test's session bus: does what its arguments say, in order, and exits 0
// when every step worked.
//   user=UID                      runs as that user from here on
//   post=NAME,OBJECT[,KEY=INT...] posts through the distributed center (empty OBJECT: none; no
//                                 keys: no user info)
//   nested=NAME                   posts user info holding every kind of property-list value
//   raw=NAME,BYTES                sends the bus signal itself with these bytes as the user info
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"

namespace
{

// Splits at commas and keeps empty fields. getline reports no field after a final comma, so that
// one is added by hand: "N," gives "N" and "", the two parts Post asks for when there is no
// object. An empty text gives no parts at all.
std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ','))
        parts.push_back(part);
    if (!s.empty() && s.back() == ',')
        parts.emplace_back();
    return parts;
}

CFStringRef Str(const std::string& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// The dictionary's CFType callbacks retain key and value as they go in, so the references made
// here are released again. The dictionary must have been created with those callbacks.
void SetInt(CFMutableDictionaryRef d, const std::string& key, SInt32 value)
{
    CFStringRef k = Str(key);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(d, k, n);
    CFRelease(n);
    CFRelease(k);
}

bool Post(const std::vector<std::string>& parts)
{
    if (parts.size() < 2)
        return false;
    CFStringRef name = Str(parts[0]);
    // An empty object field stands for no object and is passed on as null, not as an empty string.
    CFStringRef object = parts[1].empty() ? nullptr : Str(parts[1]);
    CFMutableDictionaryRef info = nullptr;
    if (parts.size() > 2)
        info = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    for (size_t i = 2; i < parts.size(); ++i)
    {
        // A part such as Level=-3 is cut at its first equals sign into the key Level and the
        // number -3.
        const size_t eq = parts[i].find('=');
        SetInt(info, parts[i].substr(0, eq), static_cast<SInt32>(std::atol(parts[i].substr(eq + 1).c_str())));
    }
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), name, object, info,
                                         true);
    // Object and user info may be null here, and CFRelease must not be given null.
    for (CFTypeRef v :
         {static_cast<CFTypeRef>(name), static_cast<CFTypeRef>(object), static_cast<CFTypeRef>(info)})
        if (v)
            CFRelease(v);
    return true;
}

// Posts a dictionary with an integer under MsgKey and, under List, an array of a string outside
// ASCII, a boolean, data with a zero byte and a negative double. The name serves as the object
// too.
bool Nested(const std::string& n)
{
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFStringRef text = Str("Zel4 \xc3\xa9t\xc3\xa9");
    CFArrayAppendValue(list, text);
    CFArrayAppendValue(list, kCFBooleanTrue);
    const UInt8 bytes[] = {0, 1, 2, 0xff};
    CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
    CFArrayAppendValue(list, data);
    double real = -2.5;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberDoubleType, &real);
    CFArrayAppendValue(list, number);
    CFStringRef key = Str("List");
    CFDictionarySetValue(info, key, list);
    SetInt(info, "MsgKey", -12345);
    CFStringRef name = Str(n);
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), name, name, info, true);
    // What was created above is released once posted; kCFBooleanTrue is a constant and is not ours
    // to release.
    for (CFTypeRef v :
         {static_cast<CFTypeRef>(info), static_cast<CFTypeRef>(list), static_cast<CFTypeRef>(text),
          static_cast<CFTypeRef>(data), static_cast<CFTypeRef>(number), static_cast<CFTypeRef>(key),
          static_cast<CFTypeRef>(name)})
        CFRelease(v);
    return true;
}

bool Raw(const std::vector<std::string>& parts)
{
    if (parts.size() != 2)
        return false;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!c)
        return false;
    // The new variant is floating: the tuple built below takes it over, and emitting the signal
    // takes over the tuple, so neither is unreferenced here.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, parts[1].data(), parts[1].size(), 1);
    // Emitting only queues the message. The process may exit right after this step, so the flush
    // is what gets the signal onto the bus before that.
    const bool sent =
        g_dbus_connection_emit_signal(
            c, nullptr, "/com/orvo/DistributedNotifications", "com.orvo.DistributedNotifications", "Posted",
            g_variant_new("(sbs@ay)", parts[0].c_str(), TRUE, parts[0].c_str(), bytes), nullptr) &&
        g_dbus_connection_flush_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return sent;
}

} // namespace

// Runs the arguments strictly in order and stops with 1 at the first that fails; a verb not known
// leaves ok false and so counts as a failure.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string verb = arg.substr(0, eq), rest = eq == std::string::npos ? "" : arg.substr(eq + 1);
        bool ok = false;
        if (verb == "user")
        {
            const uid_t uid = static_cast<uid_t>(std::atol(rest.c_str()));
            // The group has to change first: once the user is given up, the process may no longer
            // change its group. The same number serves for both.
            ok = setgid(uid) == 0 && setuid(uid) == 0;
        }
        else if (verb == "post")
            ok = Post(Split(rest));
        else if (verb == "nested")
            ok = Nested(rest);
        else if (verb == "raw")
            ok = Raw(Split(rest));
        if (!ok)
        {
            std::fprintf(stderr, "notify peer: step \"%s\" failed\n", arg.c_str());
            return 1;
        }
    }
    return 0;
}
