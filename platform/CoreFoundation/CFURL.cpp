// URLs: file URLs held as absolute POSIX paths; other URLs kept as their text.
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "CFInternal.h"

using namespace cfpriv;

// Implements CFURL as one object with two forms, chosen by fIsFile: a file URL holds a decoded,
// normalized path and a directory flag, while another URL holds its text unparsed. File URLs are
// built through NewFileURL, which normalizes the path and then calls Finish to cache the printable
// string. The fields are set before Finish and left alone afterwards, so the cached string,
// equality and hash stay in step. Calls that derive a new URL edit the path as text and go back
// through NewFileURL. Path queries return null or false for a URL that is not a file.
struct __CFURL final : Object
{
    __CFURL() : Object(kTypeURL) {}
    ~__CFURL() override
    {
        if (fString)
            CFRelease(fString);
    }
    // Must run once, after the other fields are set, because Describe reads them. A second call
    // would overwrite fString without releasing the first string.
    __CFURL* Finish()
    {
        fString = StringFromUtf8(Describe());
        return this;
    }
    // Casts without a check, so the caller must pass another __CFURL. The directory flag counts:
    // "/a" as a directory and "/a" as a file are different URLs.
    bool Equal(const Object* other) const override
    {
        auto* o = static_cast<const __CFURL*>(other);
        return fIsFile == o->fIsFile && fIsDirectory == o->fIsDirectory && fPath == o->fPath &&
               fText == o->fText;
    }
    CFHashCode Hash() const override
    {
        // Leaves out fIsDirectory, which is allowed: equal URLs still hash alike, and two URLs
        // that differ just in that flag merely collide.
        return fIsFile ? HashBytes(fPath.data(), fPath.size()) : HashBytes(fText.data(), fText.size());
    }
    std::string Describe() const override;

    bool fIsFile = true;
    bool fIsDirectory = false;
    std::string fPath; // absolute, no trailing slash except for "/" (file URLs)
    std::string fText; // the URL text (other URLs)
    CFStringRef fString = nullptr;
};

namespace
{

// Turns a reference of the wrong type into null, so the entry points need one test for that case.
const __CFURL* Url(CFURLRef u)
{
    return IsType(u, kTypeURL) ? u : nullptr;
}

std::string CurrentDirectory()
{
    std::string buf(4096, '\0');
    // Fails if the directory is gone or its path does not fit in 4096 bytes; a relative path is
    // then resolved from the root.
    if (!getcwd(buf.data(), buf.size()))
        return "/";
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Absolute form of a path with repeated and trailing slashes removed.
std::string Normalize(std::string path)
{
    // The join may double a slash, as when the current directory is "/": "/" + "/" + "x" gives
    // "//x", which the loop below reduces to "/x".
    if (path.empty() || path[0] != '/')
        path = CurrentDirectory() + "/" + path;
    std::string out;
    for (char c : path)
    {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    // Stops at one character so that "/" survives. "." and ".." components are kept as they are,
    // so "/a/../b" and "/b" do not compare equal.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Normalizing drops a trailing slash, so whoever parses text must pass that information in
// isDirectory. The root is a directory whatever the caller says.
CFURLRef NewFileURL(const std::string& path, bool isDirectory)
{
    auto* u = new __CFURL();
    u->fPath = Normalize(path);
    u->fIsDirectory = isDirectory || u->fPath == "/";
    return u->Finish();
}

// Works on UTF-8 bytes, so a multibyte character becomes several escapes. "?" and "#" are not in
// the kept set, because in a URL they would end the path.
std::string PercentEncode(const std::string& path)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path)
    {
        // The loop variable is unsigned because isalnum is undefined for negative values other
        // than EOF, and because the shift below must give an index from 0 to 15.
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c))
        {
            out.push_back(static_cast<char>(c));
        }
        else
        {
            out.push_back('%');
            // High half first: a space is 0x20, so it becomes "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Appends to out and may leave part of the result there on failure, so callers discard out when
// this returns false. "+" is copied unchanged, not read as a space.
bool PercentDecode(const std::string& in, std::string& out)
{
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] != '%')
        {
            out.push_back(in[i]);
            continue;
        }
        // An escape needs two more characters: "%4" has size 2, and 0 + 2 >= 2 rejects it, while
        // "%41" passes and yields "A".
        if (i + 2 >= in.size())
            return false;
        int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::string LastComponent(const std::string& path)
{
    if (path == "/")
        return "/";
    size_t slash = path.rfind('/');
    // Relies on the stored path having no trailing slash; otherwise the result would be empty.
    return path.substr(slash + 1);
}

// Position of the extension's dot in the last component, or npos.
size_t ExtensionDot(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot counts only with text on both sides inside the last component. In "/a/.rc" the slash
    // is at 2 and the dot at 3, so 3 <= 2 + 1 rejects it; "/a.b/c" fails because its dot precedes
    // the last slash, and "/a/x." because nothing follows.
    if (dot == std::string::npos || dot <= slash + 1 || dot + 1 == path.size())
        return std::string::npos;
    return dot;
}

} // namespace

std::string __CFURL::Describe() const
{
    if (!fIsFile)
        return fText;
    std::string s = "file://" + PercentEncode(fPath);
    // Puts back the slash that normalizing removed, so parsing the text again restores the
    // directory flag. The root already ends in one.
    if (fIsDirectory && fPath != "/")
        s += "/";
    return s;
}

extern "C"
{

    CFTypeID CFURLGetTypeID(void)
    {
        return kTypeURL;
    }

    CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                           Boolean isDirectory)
    {
        if (!IsType(filePath, kTypeString) || pathStyle != kCFURLPOSIXPathStyle)
            return nullptr;
        std::string path = ToUtf8(filePath);
        // An embedded NUL would cut the path short in later C calls, so such a path is refused.
        if (path.empty() || path.find('\0') != std::string::npos)
            return nullptr;
        return NewFileURL(path, isDirectory);
    }

    CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                     Boolean isDirectory)
    {
        if (!buffer || bufLen <= 0)
            return nullptr;
        std::string path(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen));
        // bufLen is an upper limit: the path ends at the first NUL within it, if there is one.
        path.resize(std::strlen(path.c_str()));
        if (path.empty())
            return nullptr;
        return NewFileURL(path, isDirectory);
    }

    CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL)
    {
        if (!IsType(URLString, kTypeString))
            return nullptr;
        std::string text = ToUtf8(URLString);
        if (text.rfind("file://", 0) == 0)
        {
            std::string rest = text.substr(7);
            // Removes the 9 letters of the host and keeps the slash: "localhost/tmp" becomes
            // "/tmp". Another host name fails the leading slash test below.
            if (rest.rfind("localhost/", 0) == 0)
                rest = rest.substr(9);
            if (rest.empty() || rest[0] != '/')
                return nullptr;
            std::string path;
            // The NUL check comes after decoding, since "%00" becomes a NUL only then.
            if (!PercentDecode(rest, path) || path.find('\0') != std::string::npos)
                return nullptr;
            return NewFileURL(path, path.size() > 1 && path.back() == '/');
        }
        size_t colon = text.find(':');
        // With no scheme, the text is resolved now and the base is not kept. A colon anywhere past
        // the first character makes the text a URL of its own, so "a:b" is not treated as
        // relative.
        if (colon == std::string::npos || colon == 0)
        {
            // A relative reference: only against a file base.
            const __CFURL* base = Url(baseURL);
            if (!base || !base->fIsFile || text.empty())
                return nullptr;
            std::string path;
            if (!PercentDecode(text, path) || path.find('\0') != std::string::npos)
                return nullptr;
            // A file base contributes its parent: "/a/b" gives "/a", and "/a" gives an empty
            // string, which still joins correctly because a slash is added next.
            std::string dir =
                base->fIsDirectory ? base->fPath : base->fPath.substr(0, base->fPath.rfind('/'));
            return NewFileURL(path[0] == '/' ? path : dir + "/" + path, path.back() == '/');
        }
        auto* u = new __CFURL();
        u->fIsFile = false;
        u->fText = text;
        return u->Finish();
    }

    CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL)
    {
        // References are resolved at creation, so the same object is already absolute. The extra
        // retain gives the caller a reference to release.
        return Url(relativeURL) ? static_cast<CFURLRef>(CFRetain(relativeURL)) : nullptr;
    }

    Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile || !buffer || maxBufLen <= 0)
            return false;
        // The 1 is for the NUL: "/tmp" needs maxBufLen of at least 5. When it does not fit, the
        // buffer is left untouched.
        if (u->fPath.size() + 1 > static_cast<size_t>(maxBufLen))
            return false;
        std::memcpy(buffer, u->fPath.c_str(), u->fPath.size() + 1);
        return true;
    }

    CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
    {
        const __CFURL* u = Url(anURL);
        if (!u || !u->fIsFile || pathStyle != kCFURLPOSIXPathStyle)
            return nullptr;
        return StringFromUtf8(u->fPath);
    }

    CFStringRef CFURLGetString(CFURLRef anURL)
    {
        const __CFURL* u = Url(anURL);
        // Borrowed from the URL and valid only while the URL lives; callers must not release it.
        return u ? u->fString : nullptr;
    }

    CFStringRef CFURLCopyLastPathComponent(CFURLRef url)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile)
            return nullptr;
        return StringFromUtf8(LastComponent(u->fPath));
    }

    CFStringRef CFURLCopyPathExtension(CFURLRef url)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile)
            return nullptr;
        size_t dot = ExtensionDot(u->fPath);
        return dot == std::string::npos ? nullptr : StringFromUtf8(u->fPath.substr(dot + 1));
    }

    Boolean CFURLHasDirectoryPath(CFURLRef anURL)
    {
        const __CFURL* u = Url(anURL);
        return u && u->fIsFile && u->fIsDirectory;
    }

    CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                                   Boolean isDirectory)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile || !IsType(pathComponent, kTypeString))
            return nullptr;
        std::string comp = ToUtf8(pathComponent);
        if (comp.find('\0') != std::string::npos)
            return nullptr;
        // Nothing to append, so the result keeps the source's directory flag and isDirectory is
        // ignored.
        if (comp.empty())
            return NewFileURL(u->fPath, u->fIsDirectory);
        return NewFileURL(u->fPath + "/" + comp, isDirectory);
    }

    CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile)
            return nullptr;
        if (u->fPath == "/")
            return NewFileURL("/", true);
        size_t slash = u->fPath.rfind('/');
        // For "/a" the slash is at 0 and the substring would be empty, which Normalize would take
        // as relative to the current directory; hence the explicit "/".
        return NewFileURL(slash == 0 ? "/" : u->fPath.substr(0, slash), true);
    }

    CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef url, CFStringRef extension)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile || !IsType(extension, kTypeString) || u->fPath == "/")
            return nullptr;
        std::string ext = ToUtf8(extension);
        // A slash would add a path component instead of extending the last one.
        if (ext.empty() || ext.find('/') != std::string::npos || ext.find('\0') != std::string::npos)
            return nullptr;
        return NewFileURL(u->fPath + "." + ext, u->fIsDirectory);
    }

    CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef url)
    {
        const __CFURL* u = Url(url);
        if (!u || !u->fIsFile)
            return nullptr;
        size_t dot = ExtensionDot(u->fPath);
        // Removes just the last extension: "/a/b.tar.gz" becomes "/a/b.tar". With no extension the
        // result is a new URL with the same path.
        return NewFileURL(dot == std::string::npos ? u->fPath : u->fPath.substr(0, dot), u->fIsDirectory);
    }

} // extern "C"
