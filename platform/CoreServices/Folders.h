#pragma once
// The Folder Manager's standard folders of the user, mapped to the XDG base directories:
//   'docs' (Documents)           $XDG_DOCUMENTS_DIR, else its setting in user-dirs.dirs of the
//                                configuration folder, else $HOME/Documents
//   'asup' (Application Support) $XDG_DATA_HOME, else $HOME/.local/share
//   'pref' (Preferences)         $XDG_CONFIG_HOME, else $HOME/.config
// and the system's folder of driver bundles:
//   'extn' (Extensions)          $ORVO_EXTENSIONS_DIR, else the folder Extensions beside the
//                                program's folder
// Only absolute settings count (the XDG rule); relative ones fall back to the default.
#include "CoreServices/Files.h"

CF_EXTERN_C_BEGIN

enum
{
    kUserDomain = -32763,
    kSystemDomain = -32766,
    kCreateFolder = true,
    kDontCreateFolder = false
};

enum
{
    kDocumentsFolderType = 0x646F6373,          // 'docs'
    kApplicationSupportFolderType = 0x61737570, // 'asup'
    kPreferencesFolderType = 0x70726566,        // 'pref'
    kKernelExtensionsFolderType = 0x6578746E    // 'extn'
};

// The folder's volume and directory id; fnfErr when the folder is missing and not to be created
// (or cannot be), paramErr for an unknown folder type.
OSErr FindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder,
                 FSVolumeRefNum* foundVRefNum, SInt32* foundDirID);
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);

CF_EXTERN_C_END
