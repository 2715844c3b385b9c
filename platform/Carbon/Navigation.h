// Modal Open ("get file") and Save ("put file") dialogs with an item filter and an event callback.
// Under the GTK back end file choosers; offscreen the answer comes from DialogScript.h.
#pragma once

#include "Carbon/AEDataModel.h"
#include "Carbon/MacWindows.h"
#include "CoreFoundation/CFArray.h"

typedef struct __NavDialog* NavDialogRef;
typedef UInt32 NavDialogOptionFlags;
typedef UInt32 NavUserAction;
typedef SInt32 NavEventCallbackMessage;
typedef SInt32 NavCustomControlMessage;
typedef UInt32 NavTranslationOptions;
typedef SInt16 NavFilterModes;
typedef UInt32 WindowModality;

enum : NavDialogOptionFlags
{
    kNavNoTypePopup = 0x00000001,
    kNavDontAutoTranslate = 0x00000002,
    kNavDontAddTranslateItems = 0x00000004,
    kNavAllFilesInPopup = 0x00000010,
    kNavAllowStationery = 0x00000020,
    kNavAllowPreviews = 0x00000040,
    kNavAllowMultipleFiles = 0x00000080,
    kNavAllowInvisibleFiles = 0x00000100,
    kNavDontConfirmReplacement = 0x00010000,
    kNavPreserveSaveFileExtension = 0x00020000,
    kNavDefaultNavDlogOptions = 0x000000E4
};

enum : WindowModality
{
    kWindowModalityNone = 0,
    kWindowModalitySystemModal = 1,
    kWindowModalityAppModal = 2,
    kWindowModalityWindowModal = 3
};

enum : NavUserAction
{
    kNavUserActionNone = 0,
    kNavUserActionCancel = 1,
    kNavUserActionOpen = 2,
    kNavUserActionSaveAs = 3,
    kNavUserActionChoose = 4
};

enum : NavEventCallbackMessage
{
    kNavCBEvent = 0,
    kNavCBCustomize = 1,
    kNavCBStart = 2,
    kNavCBTerminate = 3,
    kNavCBAccept = 9,
    kNavCBCancel = 10,
    kNavCBUserAction = 12
};

enum : NavCustomControlMessage
{
    kNavCtlSetLocation = 8 // parms: the AEDesc of the folder (typeFSRef)
};

enum : NavTranslationOptions
{
    kNavTranslateInPlace = 0,
    kNavTranslateCopy = 1
};

enum : NavFilterModes
{
    kNavFilteringBrowserList = 0
};

enum
{
    kNavDialogCreationOptionsVersion = 0,
    kNavReplyRecordVersion = 2,
    kNavCBRecVersion = 1,
    kNavFileOrFolderVersion = 1,
    // Status codes.
    kNavInvalidSystemConfigErr = -5696,
    kNavCustomControlMessageFailedErr = -5697,
    kNavInvalidCustomControlMessageErr = -5698,
    kNavMissingKindStringErr = -5699
};

struct NavDialogCreationOptions
{
    UInt16 version;
    NavDialogOptionFlags optionFlags;
    Point location;         // -1, -1: default
    CFStringRef clientName; // not retained; used while the dialog is made
    CFStringRef windowTitle;
    CFStringRef actionButtonLabel;
    CFStringRef cancelButtonLabel;
    CFStringRef saveFileName; // proposed name of a put-file dialog
    CFStringRef message;
    UInt32 preferenceKey;
    CFArrayRef popupExtension;
    WindowModality modality;
    WindowRef parentWindow;
};
typedef struct NavDialogCreationOptions NavDialogCreationOptions;

struct NavReplyRecord
{
    UInt16 version;
    Boolean validRecord;
    Boolean replacing;
    Boolean isStationery;
    Boolean translationNeeded;
    AEDescList selection;     // open: the chosen files; save: the target folder (typeFSRef items)
    CFStringRef saveFileName; // save: the name typed (owned by the reply)
};
typedef struct NavReplyRecord NavReplyRecord;

struct NavCBRec
{
    UInt16 version;
    NavDialogRef context;
    WindowRef window;
    NavUserAction userAction;
};
typedef struct NavCBRec NavCBRec;
typedef NavCBRec* NavCBRecPtr;

struct NavFileOrFolderInfo
{
    UInt16 version;
    Boolean isFolder;
    Boolean visible;
};
typedef struct NavFileOrFolderInfo NavFileOrFolderInfo;

typedef void (*NavEventProcPtr)(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms,
                                void* callBackUD);
typedef NavEventProcPtr NavEventUPP;
// info is a NavFileOrFolderInfo*; true shows the item.
typedef Boolean (*NavObjectFilterProcPtr)(AEDesc* theItem, void* info, void* callBackUD,
                                          NavFilterModes filterMode);
typedef NavObjectFilterProcPtr NavObjectFilterUPP;
typedef void* NavPreviewUPP;
typedef void* NavTypeListHandle;

CF_EXTERN_C_BEGIN

NavEventUPP NewNavEventUPP(NavEventProcPtr userRoutine);
NavObjectFilterUPP NewNavObjectFilterUPP(NavObjectFilterProcPtr userRoutine);
void DisposeNavEventUPP(NavEventUPP userUPP);
void DisposeNavObjectFilterUPP(NavObjectFilterUPP userUPP);

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions);
OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions* inOptions, NavTypeListHandle inTypeList,
                                NavEventUPP inEventProc, NavPreviewUPP inPreviewProc,
                                NavObjectFilterUPP inFilterProc, void* inClientData, NavDialogRef* outDialog);
OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* inOptions, OSType inFileType,
                                OSType inFileCreator, NavEventUPP inEventProc, void* inClientData,
                                NavDialogRef* outDialog);
// Runs the dialog modally: kNavCBStart, then kNavCBUserAction once the user has acted, then
// kNavCBTerminate.
OSStatus NavDialogRun(NavDialogRef inDialog);
void NavDialogDispose(NavDialogRef inDialog);
NavUserAction NavDialogGetUserAction(NavDialogRef inDialog);
// The reply of the user's action; the caller disposes of it with NavDisposeReply.
OSStatus NavDialogGetReply(NavDialogRef inDialog, NavReplyRecord* outReply);
OSStatus NavDisposeReply(NavReplyRecord* inReply);
OSStatus NavCompleteSave(NavReplyRecord* inReply, NavTranslationOptions inHowToTranslate);
OSStatus NavCustomControl(NavDialogRef inDialog, NavCustomControlMessage inSelector, void* ioParms);

CF_EXTERN_C_END
