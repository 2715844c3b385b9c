// The scrap, alerts and file dialogs under the GTK back end: the desktop clipboard, a message
// dialog and file choosers answered from the GTK main loop. Skipped without a display.
#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <Carbon/DialogScript.h>
#include <CoreFoundation/CFString.h>
#include <CoreServices/Files.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "support/SanitizerBuild.h"

namespace
{

bool UseGtk()
{
    // No desktop settings service or accessibility bus in a test.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return std::getenv("DISPLAY") && CarbonBackendSelect(kCarbonBackendGtk);
}

// The first visible top-level GtkDialog.
GtkDialog* OpenDialog()
{
    GList* all = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* w = all; w && !found; w = w->next)
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_DIALOG(w->data);
    g_list_free(all);
    return found;
}

// Answers the dialog once it is up: `act` gets it and returns true when done.
struct Responder
{
    std::function<bool(GtkDialog*)> act;
    int tries = 0;
    static gboolean Tick(gpointer data)
    {
        auto* r = static_cast<Responder*>(data);
        GtkDialog* d = OpenDialog();
        if (d && r->act(d))
            return G_SOURCE_REMOVE;
        return ++r->tries < 500 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    void Arm() { g_timeout_add(10, &Responder::Tick, this); }
};

TEST(CarbonDialogsGtk, ScrapTextGoesToAndComesFromTheDesktopClipboard)
{
    if (!UseGtk())
        GTEST_SKIP() << "no display";
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    ScrapRef scrap = nullptr;
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    const UniChar units[] = {'c', 'a', 'f', 0xE9};
    ASSERT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeUnicode, 0, sizeof units, units), noErr);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "caf\xC3\xA9");
    g_free(text);

    // Text another program puts there becomes the scrap.
    gtk_clipboard_set_text(clipboard, "other \xE2\x82\xAC", -1);
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    Size size = 0;
    ASSERT_EQ(GetScrapFlavorSize(scrap, kScrapFlavorTypeUnicode, &size), noErr);
    ASSERT_EQ(size, 14);
    UniChar back[7] = {};
    ASSERT_EQ(GetScrapFlavorData(scrap, kScrapFlavorTypeUnicode, &size, back), noErr);
    EXPECT_EQ(back[0], 'o');
    EXPECT_EQ(back[6], 0x20AC);
}

TEST(CarbonDialogsGtk, AlertIsAMessageDialog)
{
    if (!UseGtk())
        GTEST_SKIP() << "no display";
    CFStringRef msg = CFStringCreateWithCString(nullptr, "Question", kCFStringEncodingUTF8);
    AlertStdCFStringAlertParamRec p;
    GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
    p.cancelText = kAlertDefaultCancelText;
    p.cancelButton = 2;
    DialogRef alert = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertCautionAlert, msg, nullptr, &p, &alert), noErr);
    std::string seen;
    Responder r;
    r.act = [&](GtkDialog* d)
    {
        if (!GTK_IS_MESSAGE_DIALOG(d))
            return false;
        gchar* text = nullptr;
        g_object_get(d, "text", &text, nullptr);
        seen = text ? text : "";
        g_free(text);
        gtk_dialog_response(d, 2);
        return true;
    };
    r.Arm();
    DialogItemIndex item = 0;
    ASSERT_EQ(RunStandardAlert(alert, nullptr, &item), noErr);
    EXPECT_EQ(item, 2);
    EXPECT_EQ(seen, "Question");
    CFRelease(msg);
}

struct Seen
{
    NavUserAction action = kNavUserActionNone;
    std::string saveName;
};

void Event(NavEventCallbackMessage message, NavCBRecPtr parms, void* ud)
{
    if (message != kNavCBUserAction)
        return;
    auto* seen = static_cast<Seen*>(ud);
    seen->action = NavDialogGetUserAction(parms->context);
    NavReplyRecord reply;
    if (NavDialogGetReply(parms->context, &reply) != noErr)
        return;
    char buf[512] = {};
    if (reply.saveFileName)
        CFStringGetCString(reply.saveFileName, buf, sizeof buf, kCFStringEncodingUTF8);
    seen->saveName = buf;
    NavDisposeReply(&reply);
}

TEST(CarbonDialogsGtk, FileChooserAnswersTheDialog)
{
    if (!UseGtk())
        GTEST_SKIP() << "no display";
    std::string folder = std::string(std::getenv("HOME")) + "/gtkdlg";
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(folder + "/a.xml") << "x";

    // Save: the typed name comes back.
    Seen seen;
    NavDialogCreationOptions options;
    NavGetDefaultDialogCreationOptions(&options);
    options.saveFileName = CFStringCreateWithCString(nullptr, "new.xml", kCFStringEncodingUTF8);
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreatePutFileDialog(&options, 0, 0, NewNavEventUPP(Event), &seen, &dialog), noErr);
    CFRelease(options.saveFileName);
    Responder r;
    bool placed = false;
    // The chooser may still be loading the folder and ignore an early answer: answer until it
    // is gone.
    r.act = [&](GtkDialog* d)
    {
        if (!GTK_IS_FILE_CHOOSER(d))
            return false;
        if (!placed)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder.c_str());
        placed = true;
        gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
        return false;
    };
    r.Arm();
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    NavDialogDispose(dialog);
    EXPECT_EQ(seen.action, kNavUserActionSaveAs);
    EXPECT_EQ(seen.saveName, "new.xml");

    // Open, cancelled.
    Seen opened;
    ASSERT_EQ(
        NavCreateGetFileDialog(nullptr, nullptr, NewNavEventUPP(Event), nullptr, nullptr, &opened, &dialog),
        noErr);
    Responder cancel;
    cancel.act = [](GtkDialog* d)
    {
        gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
        return false;
    };
    cancel.Arm();
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    NavDialogDispose(dialog);
    EXPECT_EQ(opened.action, kNavUserActionCancel);
}

} // namespace

#if defined(ORVO_ADDRESS_CHECKER)
// The font configuration library, the session bus library and the toolkit's accessibility bridge
// keep blocks for the life of the process; the leak checker ignores them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:atk_bridge_adaptor_init\n";
}
#endif
