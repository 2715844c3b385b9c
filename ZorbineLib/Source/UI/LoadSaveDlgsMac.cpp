// The Open and Save As dialogs on the platform's file dialogs.
#include "UI/LoadSaveDialog.h"

#include <Carbon/Navigation.h>
#include <CoreFoundation/CFString.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "Base/Log.h"
#include "UI/MessageBox.h"
#include "UI/UIErrors.h"
#include "XML/XMLSerializableUtils.h"

namespace Zorbine
{

// Global because the filter callback reads it directly and ignores its user data. DoOpenDialog
// overwrites it before creating the dialog, and the list stays set after the dialog has closed.
std::vector<LoadSaveDialog::FileFilter> fFileFilterList;

// ---- SaveFileStream

namespace
{

// "/docs/a.txt" gives "/docs", "/a.txt" gives "/", and a bare "a.txt" gives ".", the current
// folder.
std::string FolderOf(std::string const& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(std::string const& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new, empty temporary file in `folder`; empty when it can't be made.
std::string MakeTemporary(std::string const& folder, std::string const& leaf)
{
    // The file has to be in the target's own folder because rename can't move a file to another
    // volume. The leading dot keeps it out of sight in the Finder.
    std::string pattern = folder + "/." + leaf + ".saving-XXXXXX";
    // mkstemp writes the name it picked over the X's, so it needs a writable buffer ending in a
    // null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return {};
    // mkstemp has already created the file, which reserves the name. The stream opens it again by
    // path, so this descriptor isn't needed.
    close(fd);
    return buf.data();
}

} // namespace

// The number of exceptions in flight is noted here for the destructor to compare with. fDone
// becomes true when no temporary file is left to deal with, here because none could be made or
// opened.
SaveFileStream::SaveFileStream(std::string targetPath)
    : fTarget(std::move(targetPath)), fDone(false), fUncaught(std::uncaught_exceptions())
{
    fTemporary = MakeTemporary(FolderOf(fTarget), LeafOf(fTarget));
    if (fTemporary.empty())
    {
        fDone = true;
        setstate(std::ios::failbit);
        return;
    }
    open(fTemporary, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!is_open())
    {
        unlink(fTemporary.c_str());
        fDone = true;
    }
}

SaveFileStream::~SaveFileStream()
{
    if (fDone)
        return;
    // Only an exception thrown since construction counts. A stream made and destroyed during the
    // cleanup for an older exception sees the same number both times and still commits.
    if (std::uncaught_exceptions() > fUncaught)
        Abandon();
    else
        Commit();
}

bool SaveFileStream::Commit()
{
    // A second call gives false even when the first one succeeded.
    if (fDone)
        return false;
    // Set before the work starts, so that the destructor won't try again whatever the outcome.
    fDone = true;
    if (is_open())
    {
        // Buffered data may reach the disk only now, so a full disk can first show here. The
        // stream's state is therefore tested after closing, not before.
        flush();
        close();
    }
    if (fail() || bad())
    {
        unlink(fTemporary.c_str());
        return false;
    }
    // The new content gets the permissions the old file had, else the usual ones for a new file.
    struct stat st;
    mode_t mode;
    // The mask drops the file type and keeps the permission bits, including set-user-id,
    // set-group-id and sticky.
    if (stat(fTarget.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    else
    {
        // The process mask can only be read by setting it, so it is put back at once. With a mask
        // of 022 a new file gets 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp makes files that only the owner can read and write, and the saved file would stay
    // that way. Doing this before the rename means the new content never appears under the
    // target's name with those narrow permissions.
    chmod(fTemporary.c_str(), mode);
    // rename swaps the files in one step, so another program sees either the old content or the
    // new, never a part.
    if (std::rename(fTemporary.c_str(), fTarget.c_str()) != 0)
    {
        unlink(fTemporary.c_str());
        return false;
    }
    return true;
}

// Does nothing after Commit, so a finished save can't be undone by it.
void SaveFileStream::Abandon()
{
    if (fDone)
        return;
    fDone = true;
    if (is_open())
        close();
    unlink(fTemporary.c_str());
}

// ---- Dialogs

namespace
{

// The data the callbacks see while a dialog runs.
struct DialogRecord
{
    FileSpecification defaultSpec;
    FileSpecification chosen;
    std::unique_ptr<SaveFileStream> stream;

    // A stream not handed to the caller never replaces the chosen file.
    ~DialogRecord()
    {
        if (stream)
            stream->Abandon();
    }
};

void Require(OSStatus status, char const* file, int line)
{
    ThrowIfOSErr(status, file, line);
}
// A macro, so that the file and line reported are those of the failing call and not those of
// Require.
#define REQUIRE_NOERR(expr) Require((expr), __FILE__, __LINE__)

// Owns the converted string. The dialog options only borrow `ref`, so the object must live until
// the dialog has been created.
struct CFText
{
    explicit CFText(UString const& s) : ref(UStringToCF(s)) {}
    ~CFText()
    {
        if (ref)
            CFRelease(ref);
    }
    CFText(CFText const&) = delete;
    CFText& operator=(CFText const&) = delete;
    CFStringRef ref;
};

struct DialogOwner
{
    ~DialogOwner()
    {
        if (dialog)
            NavDialogDispose(dialog);
    }
    NavDialogRef dialog = nullptr;
};

// `have` is set only once the reply has been filled in, so a record that was never filled is not
// disposed.
struct ReplyOwner
{
    ~ReplyOwner()
    {
        if (have)
            NavDisposeReply(&reply);
    }
    NavReplyRecord reply{};
    bool have = false;
};

// Starts as a null descriptor, which may be disposed, so leaving early before it is filled does no
// harm.
struct DescOwner
{
    DescOwner() { AEInitializeDesc(&desc); }
    ~DescOwner() { AEDisposeDesc(&desc); }
    AEDesc desc;
};

FSRef DescToFSRef(AEDesc const& desc)
{
    DescOwner ref;
    REQUIRE_NOERR(AECoerceDesc(&desc, typeFSRef, &ref.desc));
    FSRef fs;
    // The size is compared first, because a shorter descriptor would leave part of `fs` unset.
    if (AEGetDescDataSize(&ref.desc) != ::Size(sizeof fs))
        ThrowOSStatus(errAECoercionFail, __FILE__, __LINE__);
    REQUIRE_NOERR(AEGetDescData(&ref.desc, &fs, sizeof fs));
    return fs;
}

// Made on the first call and kept for the life of the program, so the callback is still valid
// whenever a dialog uses it. The lambda only adapts the argument types.
NavEventUPP EventUPP()
{
    static NavEventUPP upp = NewNavEventUPP([](NavEventCallbackMessage selector, NavCBRecPtr parms, void* ud)
                                            { NavEventHandler(selector, parms, ud); });
    return upp;
}

NavObjectFilterUPP FilterUPP()
{
    static NavObjectFilterUPP upp =
        NewNavObjectFilterUPP([](AEDesc* item, void* info, void* ud, NavFilterModes mode) -> Boolean
                              { return LoadSaveDialogFilterProc(item, info, ud, mode); });
    return upp;
}

// Compares the end of the name: for "Report.TXT" and "txt" the offset is 10 - 3 = 7. Letters
// outside ASCII must match exactly. An empty extension would match every name, so the caller skips
// it.
bool EndsWithIgnoringASCIICase(UString const& name, UString const& extension)
{
    // The lengths are unsigned, so without this test the subtraction below would wrap round for a
    // short name.
    if (name.length() < extension.length())
        return false;
    const unsigned long offset = name.length() - extension.length();
    for (unsigned long i = 0; i < extension.length(); ++i)
    {
        unsigned short a = name[offset + i];
        unsigned short b = extension[i];
        if (IsASCII(a))
            a = ToLower(a);
        if (IsASCII(b))
            b = ToLower(b);
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

// True shows the item. The extension is tried before the type code, so the type is read only when
// the first filter's extension does not settle it. Any exception hides the item, since none may
// pass into the system code that calls this.
unsigned char LoadSaveDialogFilterProc(AEDesc* item, void* info, void*, short)
{
    try
    {
        auto* fileInfo = static_cast<NavFileOrFolderInfo*>(info);
        // Folders stay visible whatever the filters, so that the user can move through them.
        if (fileInfo && fileInfo->isFolder)
            return true;
        if (!item)
            return false;
        FSRef ref;
        try
        {
            ref = DescToFSRef(*item);
        }
        catch (...)
        {
            return false;
        }
        FileSpecification spec(ref);
        UString name = spec.GetName();
        bool haveType = false;
        unsigned long type = 0;
        for (LoadSaveDialog::FileFilter const& filter : fFileFilterList)
        {
            if (!filter.extension.empty() && EndsWithIgnoringASCIICase(name, filter.extension))
                return true;
            if (!haveType)
            {
                // Set before the attempt, so that a file whose type can't be read is asked only
                // once and not again for each filter.
                haveType = true;
                try
                {
                    type = spec.GetType();
                }
                catch (...)
                {
                    type = 0xFFFFFFFFUL; // unreadable: matches no filter by type
                }
            }
            if (type != 0xFFFFFFFFUL && type == filter.type)
                return true;
        }
        return false;
    }
    catch (...)
    {
        return false;
    }
}

// Called while NavDialogRun is running. It returns nothing; the choice is left in the DialogRecord
// given as user data, where the function that opened the dialog picks it up. Failures end in the
// alert at the bottom, because exceptions must not travel through the system's code.
void NavEventHandler(int selector, NavCBRec* parameters, void* userData)
{
    try
    {
        auto* record = static_cast<DialogRecord*>(userData);
        if (!record)
        {
            Log("FailNIL, file:%s line:%d\n", __FILE__, __LINE__);
            throw int(-50);
        }
        if (!parameters)
            return;
        if (selector == kNavCBStart)
        {
            // The start folder is set from here because the control call needs a dialog that is
            // already running. For a default of "/docs/a.txt" it is "/docs"; if that folder can't
            // be resolved, the dialog keeps its own choice.
            if (record->defaultSpec.IsValid())
            {
                // The folder holding the default item.
                FSRef parent;
                std::string path = record->defaultSpec.GetPOSIXPath();
                FileSpecification parentSpec(UString(FolderOf(path), UString::kUTF8Encoding));
                if (parentSpec.GetFSRef(parent))
                {
                    DescOwner location;
                    REQUIRE_NOERR(AECreateDesc(typeFSRef, &parent, sizeof parent, &location.desc));
                    REQUIRE_NOERR(NavCustomControl(parameters->context, kNavCtlSetLocation, &location.desc));
                }
            }
            return;
        }
        if (selector != kNavCBUserAction)
            return;
        ReplyOwner reply;
        // Having no reply is not treated as an error, so no alert appears.
        if (NavDialogGetReply(parameters->context, &reply.reply) != noErr)
            return;
        reply.have = true;
        switch (NavDialogGetUserAction(parameters->context))
        {
        case kNavUserActionOpen:
        {
            long count = 0;
            REQUIRE_NOERR(AECountItems(&reply.reply.selection, &count));
            // With any other number of files `chosen` is left untouched.
            if (count != 1)
                break;
            DescOwner item;
            REQUIRE_NOERR(AEGetNthDesc(&reply.reply.selection, 1, typeFSRef, nullptr, &item.desc));
            record->chosen = FileSpecification(DescToFSRef(item.desc));
            break;
        }
        case kNavUserActionSaveAs:
        {
            DescOwner item;
            // In a save, the selection holds the folder; the file name comes separately in the
            // reply.
            REQUIRE_NOERR(AEGetNthDesc(&reply.reply.selection, 1, typeFSRef, nullptr, &item.desc));
            FileSpecification folder(DescToFSRef(item.desc));
            FileSpecification target(FileSpecification(folder), CFToUString(reply.reply.saveFileName));
            // The content goes to a temporary file first, so that the chosen file survives a
            // save that fails part way.
            auto stream = std::make_unique<SaveFileStream>(target.GetPOSIXPath());
            // Thrown before the record is touched, so the dialog function finds no stream and
            // returns none.
            if (!stream->is_open())
            {
                Log("Save: cannot write in the folder of %s\n", target.GetPOSIXPath().c_str());
                throw int(-50);
            }
            record->chosen = target;
            record->stream = std::move(stream);
            REQUIRE_NOERR(NavCompleteSave(&reply.reply, kNavTranslateInPlace));
            break;
        }
        default:
            break;
        }
    }
    catch (...)
    {
        // The alert can fail too, and its exception must not escape either.
        try
        {
            MessageBox(
                UString("An error occurred while performing the file operation", UString::kUTF8Encoding),
                UString("Warning:", UString::kUTF8Encoding), 0);
        }
        catch (...)
        {
        }
    }
}

// The callbacks fill `record` during NavDialogRun, and the result is worked out from it
// afterwards. The caller's `chosen` is written only once the file is open.
std::unique_ptr<std::ifstream> LoadSaveDialog::DoOpenDialog(unsigned long,
                                                            FileSpecification const& defaultSpec,
                                                            std::vector<FileFilter> const& filters,
                                                            FileSpecification& chosen)
{
    NavDialogCreationOptions options;
    REQUIRE_NOERR(NavGetDefaultDialogCreationOptions(&options));
    UString name = defaultSpec.IsValid() ? defaultSpec.GetName() : UString();
    if (name.empty())
        name = LookupString("Untitled");
    CFText saveName(name);
    options.saveFileName = saveName.ref;
    options.optionFlags |= kNavNoTypePopup | kNavPreserveSaveFileExtension;
    options.modality = kWindowModalityAppModal;
    // Must be done before the dialog is created, as the filter callback reads this list.
    fFileFilterList = filters;

    DialogRecord record;
    record.defaultSpec = defaultSpec;
    // Declared after `record`, so it is destroyed first: the dialog is gone before the record its
    // callbacks point to.
    DialogOwner dialog;
    REQUIRE_NOERR(
        NavCreateGetFileDialog(&options, nullptr, EventUPP(), nullptr, FilterUPP(), &record, &dialog.dialog));
    REQUIRE_NOERR(NavDialogRun(dialog.dialog));

    std::unique_ptr<std::ifstream> result;
    // Folders pass the item filter, so one could come back as the choice.
    if (record.chosen.IsValid() && record.chosen.Exists() && !record.chosen.IsFolder())
    {
        auto in =
            std::make_unique<std::ifstream>(record.chosen.GetPOSIXPath(), std::ios::in | std::ios::binary);
        if (in->is_open())
        {
            chosen = record.chosen;
            result = std::move(in);
        }
    }
    return result;
}

// The event callback has already opened the temporary file by the time NavDialogRun returns. This
// function adds the codes and hands the stream over; the chosen file is replaced only when the
// caller commits or destroys the stream.
std::unique_ptr<SaveFileStream> LoadSaveDialog::DoSaveAsDialog(unsigned long creator,
                                                               FileSpecification const& defaultSpec,
                                                               FileFilter const& filter,
                                                               FileSpecification& chosen)
{
    NavDialogCreationOptions options;
    REQUIRE_NOERR(NavGetDefaultDialogCreationOptions(&options));
    UString name = defaultSpec.IsValid() ? defaultSpec.GetName() : UString();
    // A default name is used as it is; only the made-up one gets the filter's extension, for
    // example "Untitled.txt".
    if (name.empty())
    {
        name = LookupString("Untitled");
        name.append('.');
        name.append(filter.extension);
    }
    CFText saveName(name);
    options.saveFileName = saveName.ref;
    options.optionFlags |= kNavPreserveSaveFileExtension;
    options.modality = kWindowModalityAppModal;

    DialogRecord record;
    record.defaultSpec = defaultSpec;
    DialogOwner dialog;
    REQUIRE_NOERR(NavCreatePutFileDialog(&options, 0, OSType(creator), EventUPP(), &record, &dialog.dialog));
    REQUIRE_NOERR(NavDialogRun(dialog.dialog));

    std::unique_ptr<SaveFileStream> result;
    // After a cancel there is no stream, and the empty result tells the caller so.
    if (record.chosen.IsValid() && record.stream)
    {
        // The codes go on the new content; replacing the chosen file keeps them.
        FileSpecification temporary(UString(record.stream->TemporaryPath(), UString::kUTF8Encoding));
        temporary.SetCreator(creator);
        temporary.SetType(filter.type);
        chosen = record.chosen;
        // Moving leaves the record's pointer empty, so its destructor doesn't abandon the save. If
        // setting the codes throws, the stream is still in the record and the temporary file is
        // removed.
        result = std::move(record.stream);
    }
    return result;
}

} // namespace Zorbine
