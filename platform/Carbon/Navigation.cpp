// The Open and Save dialogs: GTK file choosers, or offscreen the scripted answer. Both run the
// caller's event callback (start, user action, end) and, for Open, its item filter.
#include "Carbon/Navigation.h"

#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "CoreFoundation/CFString.h"
#include "CoreServices/Files.h"
#include "CarbonInternal.h"
#include "DialogsInternal.h"

// Keeps each dialog as one heap object that carries the caller's options and callbacks in and the
// user's answer out. A create call fills it, NavCustomControl may give it a start folder, and
// NavDialogRun records it, hands it to the GTK or the offscreen path and sends the messages around
// that. Both paths leave their result in action, chosen and the save fields, and both list files
// through Shows, so one filter rule serves them. NavDialogGetReply afterwards turns that result
// into file references, which the caller owns separately from the dialog.
struct __NavDialog
{
    bool save = false;
    NavDialogOptionFlags flags = 0;
    WindowModality modality = 0;
    std::string proposedName;
    // Type and creator go into the record of the shown dialog; they do not affect what is saved.
    OSType fileType = 0;
    OSType fileCreator = 0;
    NavEventUPP eventProc = nullptr;
    // Null lists everything; a Save dialog leaves it null.
    NavObjectFilterUPP filterProc = nullptr;
    void* clientData = nullptr;
    // Empty until NavCustomControl sets it. It is kept from one run to the next.
    std::string startFolder;
    bool haveRecord = false;
    size_t recordIndex = 0;
    // Set for the whole of NavDialogRun, so a callback cannot run the same dialog again inside
    // itself.
    bool running = false;
    NavUserAction action = kNavUserActionNone;
    std::vector<std::string> chosen; // open: the chosen files
    // Folder and name are kept apart because the reply gives them apart: the file may not exist
    // yet, and a file reference can only be made for something that does.
    std::string saveFolder;
    std::string saveName;
};

namespace
{

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be read
// does not.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds a slash only where one is missing: "/" and "a" give "/a", "/docs" and "a" give "/docs/a".
// An empty folder gives the name alone.
std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string CurrentFolder()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// On true the caller owns the descriptor and must dispose of it. It fails for a path that does not
// exist.
bool MakeFSRefDesc(const std::string& path, AEDesc* desc)
{
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        return false;
    return AECreateDesc(typeFSRef, &ref, sizeof ref, desc) == noErr;
}

// Whether the Open dialog lists the item: the caller's filter decides, folders always show.
bool Shows(NavDialogRef d, const std::string& path)
{
    if (!d->filterProc)
        return true;
    // The filter is asked about folders too and can tell them by isFolder.
    NavFileOrFolderInfo info{};
    info.version = kNavFileOrFolderVersion;
    info.isFolder = IsFolder(path);
    info.visible = true;
    AEDesc item;
    AEInitializeDesc(&item);
    // Without a reference the filter cannot be asked: a folder is then listed and a file left out.
    if (!MakeFSRefDesc(path, &item))
        return info.isFolder;
    Boolean shown = false;
    carbon::Guard([&] { shown = d->filterProc(&item, &info, d->clientData, kNavFilteringBrowserList); });
    AEDisposeDesc(&item);
    return shown;
}

// Names starting with a dot are dropped before the filter is asked. A folder that cannot be opened
// gives an empty list. The names are sorted because readdir returns them in no set order.
std::vector<std::string> ListShown(NavDialogRef d, const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir))
    {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name[0] == '.')
            continue;
        if (Shows(d, Join(folder, name)))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The record carries the action as it stands at the time: none at the start message, the user's
// choice at the later ones. It lives on the stack, so it is valid only during the call.
void Send(NavDialogRef d, NavEventCallbackMessage message)
{
    if (!d->eventProc)
        return;
    NavCBRec rec{};
    rec.version = kNavCBRecVersion;
    rec.context = d;
    rec.userAction = d->action;
    carbon::Guard([&] { d->eventProc(message, &rec, d->clientData); });
}

OSStatus RunOffscreen(NavDialogRef d)
{
    CarbonFileDialogAnswer answer;
    // With no scripted answer left the dialog counts as cancelled, so the run ends instead of
    // waiting for a user.
    if (!carbon::TakeFileDialogAnswer(answer))
        answer.cancel = true;
    // Runs before the start folder is read below, so a location it sets with NavCustomControl
    // still counts in this run.
    if (answer.whileShown)
        answer.whileShown();
    // The action is still none here, and NavDialogRun sends no user-action message for a failure.
    if (answer.failure != noErr)
        return answer.failure;
    std::string folder = !answer.folder.empty()    ? answer.folder
                         : !d->startFolder.empty() ? d->startFolder
                                                   : CurrentFolder();
    if (d->save)
    {
        std::string name = answer.names.empty() ? d->proposedName : answer.names.front();
        // An answer that could not be saved to is treated as a cancel: an empty name, one with a
        // slash such as "a/b", or a folder that does not exist.
        if (answer.cancel || name.empty() || name.find('/') != std::string::npos || !IsFolder(folder))
            d->action = kNavUserActionCancel;
        else
        {
            d->action = kNavUserActionSaveAs;
            d->saveFolder = folder;
            d->saveName = name;
        }
        return noErr;
    }
    // The listing is made and recorded even when the answer is to cancel, so the record tells what
    // the dialog offered.
    std::vector<std::string> shown = ListShown(d, folder);
    carbon::RecordedFileDialog(d->recordIndex).shown = shown;
    d->action = kNavUserActionCancel;
    if (answer.cancel)
        return noErr;
    // Only listed names can be chosen, in the order of the answer. With "a.txt" listed and
    // "b.txt", "a.txt" answered, only "a.txt" is taken; if nothing is left, the action stays
    // cancel.
    for (const std::string& name : answer.names)
        if (std::find(shown.begin(), shown.end(), name) != shown.end())
            d->chosen.push_back(Join(folder, name));
    if (!d->chosen.empty())
        d->action = kNavUserActionOpen;
    return noErr;
}

gboolean GtkFilter(const GtkFileFilterInfo* info, gpointer data)
{
    // GTK gives no filename for an item without a local path; such items are not shown.
    return info->filename && Shows(static_cast<NavDialogRef>(data), info->filename);
}

OSStatus RunGtk(NavDialogRef d)
{
    GtkWidget* w = gtk_file_chooser_dialog_new(
        d->save ? "Save" : "Open", nullptr,
        d->save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        d->save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (!w)
        return memFullErr;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
    gtk_window_set_modal(GTK_WINDOW(w), TRUE);
    if (!d->startFolder.empty())
        gtk_file_chooser_set_current_folder(chooser, d->startFolder.c_str());
    if (d->save)
    {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, !(d->flags & kNavDontConfirmReplacement));
        gtk_file_chooser_set_current_name(chooser, d->proposedName.c_str());
    }
    else
    {
        gtk_file_chooser_set_select_multiple(chooser, (d->flags & kNavAllowMultipleFiles) != 0);
        if (d->filterProc)
        {
            // The chooser takes over the new filter's floating reference, so it is not released
            // here. The dialog object is passed as its data and has to outlive the widget, which
            // is destroyed before this function returns.
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, GtkFilter, d, nullptr);
            gtk_file_chooser_set_filter(chooser, filter);
        }
    }
    // Set first, so that closing the window or any response other than accept counts as a cancel.
    d->action = kNavUserActionCancel;
    if (gtk_dialog_run(GTK_DIALOG(w)) == GTK_RESPONSE_ACCEPT)
    {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next)
        {
            std::string path = static_cast<char*>(f->data);
            if (d->save)
            {
                // "/docs/a.txt" splits into "/docs" and "a.txt". For "/a.txt" the slash is at 0
                // and the part before it would be empty, so the root is named explicitly.
                size_t slash = path.rfind('/');
                d->saveFolder = slash == 0 ? "/" : path.substr(0, slash);
                d->saveName = path.substr(slash + 1);
                d->action = kNavUserActionSaveAs;
            }
            else
            {
                d->chosen.push_back(path);
                d->action = kNavUserActionOpen;
            }
        }
        // Frees the list and its strings; the paths were copied above.
        g_slist_free_full(files, g_free);
    }
    gtk_widget_destroy(w);
    // Handles the events left by the destruction, so the window is gone from the screen before the
    // caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
    return noErr;
}

NavDialogRef NewDialog(const NavDialogCreationOptions* options)
{
    auto* d = new (std::nothrow) __NavDialog;
    if (!d)
        return nullptr;
    d->flags = options->optionFlags;
    d->modality = options->modality;
    // The name is converted to a string of the dialog's own, so the caller may release the options
    // once the dialog is made.
    d->proposedName = carbon::ToUtf8(options->saveFileName);
    return d;
}

// Makes a dialog with the options (or the defaults) for the client's event procedure and data.
OSStatus CreateDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc, void* clientData,
                      NavDialogRef* outDialog)
{
    // The result is cleared before anything can fail, so a caller never finds an old reference
    // after an error.
    if (!outDialog)
        return paramErr;
    *outDialog = nullptr;
    NavDialogCreationOptions defaults;
    NavGetDefaultDialogCreationOptions(&defaults);
    NavDialogRef d = NewDialog(options ? options : &defaults);
    if (!d)
        return memFullErr;
    d->eventProc = eventProc;
    d->clientData = clientData;
    *outDialog = d;
    return noErr;
}

} // namespace

extern "C"
{

    // A UPP is the plain function pointer here; nothing is allocated, which is why the dispose
    // functions are empty.
    NavEventUPP NewNavEventUPP(NavEventProcPtr userRoutine)
    {
        return userRoutine;
    }

    NavObjectFilterUPP NewNavObjectFilterUPP(NavObjectFilterProcPtr userRoutine)
    {
        return userRoutine;
    }

    void DisposeNavEventUPP(NavEventUPP) {}
    void DisposeNavObjectFilterUPP(NavObjectFilterUPP) {}

    OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions)
    {
        if (!outOptions)
            return paramErr;
        *outOptions = NavDialogCreationOptions{};
        outOptions->version = kNavDialogCreationOptionsVersion;
        // 0xE4 is 0x80 + 0x40 + 0x20 + 0x04, so multiple files are allowed by default. The bit
        // that turns off the replace confirmation is not among them, so a GTK Save dialog asks.
        outOptions->optionFlags = kNavDefaultNavDlogOptions;
        outOptions->location = Point{-1, -1};
        outOptions->modality = kWindowModalityAppModal;
        return noErr;
    }

    // The type list and the preview procedure are not used: which files show is up to the item
    // filter alone.
    OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions* inOptions, NavTypeListHandle,
                                    NavEventUPP inEventProc, NavPreviewUPP, NavObjectFilterUPP inFilterProc,
                                    void* inClientData, NavDialogRef* outDialog)
    {
        OSStatus status = CreateDialog(inOptions, inEventProc, inClientData, outDialog);
        if (status == noErr)
            (*outDialog)->filterProc = inFilterProc;
        return status;
    }

    OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* inOptions, OSType inFileType,
                                    OSType inFileCreator, NavEventUPP inEventProc, void* inClientData,
                                    NavDialogRef* outDialog)
    {
        OSStatus status = CreateDialog(inOptions, inEventProc, inClientData, outDialog);
        if (status == noErr)
        {
            (*outDialog)->save = true;
            (*outDialog)->fileType = inFileType;
            (*outDialog)->fileCreator = inFileCreator;
        }
        return status;
    }

    OSStatus NavDialogRun(NavDialogRef inDialog)
    {
        if (!inDialog || inDialog->running)
            return paramErr;
        NavDialogRef d = inDialog;
        d->running = true;
        // Clears the last run's result, so the same dialog can run again.
        d->action = kNavUserActionNone;
        d->chosen.clear();
        CarbonShownFileDialog shown;
        shown.save = d->save;
        shown.flags = d->flags;
        shown.modality = d->modality;
        shown.proposedName = d->proposedName;
        shown.fileType = d->fileType;
        shown.fileCreator = d->fileCreator;
        d->recordIndex = carbon::RecordFileDialog(shown);
        d->haveRecord = true;
        Send(d, kNavCBStart);
        // Recorded after the start message because the callback may choose the folder during it.
        carbon::RecordedFileDialog(d->recordIndex).startFolder = d->startFolder;
        OSStatus err = noErr;
        try
        {
            err = CarbonBackendCurrent() == kCarbonBackendGtk ? RunGtk(d) : RunOffscreen(d);
        }
        catch (...)
        {
            // No exception may leave this C function. Caught here, it also lets the end message go
            // out and running be cleared.
            err = memFullErr;
        }
        // After a failure there is no user action to report, but the end message is sent in either
        // case.
        if (err == noErr)
            Send(d, kNavCBUserAction);
        Send(d, kNavCBTerminate);
        d->running = false;
        return err;
    }

    void NavDialogDispose(NavDialogRef inDialog)
    {
        delete inDialog;
    }

    NavUserAction NavDialogGetUserAction(NavDialogRef inDialog)
    {
        return inDialog ? inDialog->action : kNavUserActionNone;
    }

    OSStatus NavDialogGetReply(NavDialogRef inDialog, NavReplyRecord* outReply)
    {
        if (!inDialog || !outReply)
            return paramErr;
        *outReply = NavReplyRecord{};
        // The reply is put in an empty state first, so NavDisposeReply can be called on it after
        // any later failure. Whatever it held before is overwritten, not released.
        outReply->version = kNavReplyRecordVersion;
        AEInitializeDesc(&outReply->selection);
        if (inDialog->action != kNavUserActionOpen && inDialog->action != kNavUserActionSaveAs)
            return -128; // the user cancelled: no reply
        OSStatus err = AECreateList(nullptr, 0, false, &outReply->selection);
        if (err != noErr)
            return err;
        // A save replies with one item, the target folder; the name follows separately.
        std::vector<std::string> items = inDialog->action == kNavUserActionOpen
                                             ? inDialog->chosen
                                             : std::vector<std::string>{inDialog->saveFolder};
        for (const std::string& path : items)
        {
            AEDesc item;
            AEInitializeDesc(&item);
            // One file that is gone since it was chosen fails the whole reply; no partial
            // selection is returned.
            if (!MakeFSRefDesc(path, &item))
            {
                NavDisposeReply(outReply);
                return fnfErr;
            }
            // Index 0 appends to the list.
            err = AEPutDesc(&outReply->selection, 0, &item);
            AEDisposeDesc(&item);
            if (err != noErr)
            {
                NavDisposeReply(outReply);
                return err;
            }
        }
        if (inDialog->action == kNavUserActionSaveAs)
        {
            outReply->saveFileName =
                CFStringCreateWithCString(nullptr, inDialog->saveName.c_str(), kCFStringEncodingUTF8);
            // Looked up when the reply is made, so it must be read before the caller writes the
            // file.
            outReply->replacing = access(Join(inDialog->saveFolder, inDialog->saveName).c_str(), F_OK) == 0;
        }
        outReply->validRecord = true;
        return noErr;
    }

    OSStatus NavDisposeReply(NavReplyRecord* inReply)
    {
        if (!inReply)
            return paramErr;
        AEDisposeDesc(&inReply->selection);
        if (inReply->saveFileName)
            CFRelease(inReply->saveFileName);
        // Cleared so that disposing of the same reply twice does not release the name twice.
        inReply->saveFileName = nullptr;
        inReply->validRecord = false;
        return noErr;
    }

    OSStatus NavCompleteSave(NavReplyRecord* inReply, NavTranslationOptions)
    {
        // Nothing is left to do for a save; only a reply still valid, so not yet disposed of, is
        // accepted.
        if (!inReply || !inReply->validRecord)
            return paramErr;
        return noErr;
    }

    OSStatus NavCustomControl(NavDialogRef inDialog, NavCustomControlMessage inSelector, void* ioParms)
    {
        if (!inDialog)
            return paramErr;
        if (inSelector != kNavCtlSetLocation)
            return kNavInvalidCustomControlMessageErr;
        const AEDesc* desc = static_cast<const AEDesc*>(ioParms);
        if (!desc)
            return paramErr;
        AEDesc ref;
        // Descriptors of other types are accepted if they can be coerced to a file reference.
        OSStatus err = AECoerceDesc(desc, typeFSRef, &ref);
        if (err != noErr)
            return err;
        FSRef fs;
        // The size is checked before the bytes are copied into the fixed structure, and the
        // coerced descriptor is disposed of on both outcomes.
        err = AEGetDescDataSize(&ref) == Size(sizeof fs) ? AEGetDescData(&ref, &fs, sizeof fs)
                                                         : OSStatus(errAEWrongDataType);
        AEDisposeDesc(&ref);
        if (err != noErr)
            return err;
        UInt8 path[4096];
        err = FSRefMakePath(&fs, path, sizeof path);
        if (err != noErr)
            return err;
        // Only an existing folder replaces the start folder; every earlier return leaves the old
        // one in place.
        if (!IsFolder(reinterpret_cast<char*>(path)))
            return kNavCustomControlMessageFailedErr;
        inDialog->startFolder = reinterpret_cast<char*>(path);
        return noErr;
    }

} // extern "C"
