#pragma once
// The modal Open and Save As dialogs. Open shows only files matching one of the caller's filters
// and hands back a stream on the chosen file; Save As hands back a stream whose content replaces
// the chosen file only once the caller has written it all.
#include "File/FileSpecification.h"
#include "UString/UString.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Zorbine
{

// The output stream of a save: writes go to a temporary file in the chosen file's folder, which
// replaces the chosen file on Commit. The chosen file stays as it was until then, and for good
// when the save fails or is abandoned.
class SaveFileStream : public std::ofstream
{
public:
    // Opens a new temporary file beside targetPath; check is_open().
    explicit SaveFileStream(std::string targetPath);
    // Commits when neither Commit nor Abandon was called, every write succeeded and no exception
    // is passing; otherwise abandons.
    ~SaveFileStream() override;
    SaveFileStream(SaveFileStream const&) = delete;
    SaveFileStream& operator=(SaveFileStream const&) = delete;

    // Closes the stream and puts the temporary file in place of the target. False (the target
    // untouched, the temporary file removed) when a write failed or the replacement failed.
    bool Commit();
    // Closes the stream and removes the temporary file; the target stays as it was.
    void Abandon();

    std::string const& TargetPath() const { return fTarget; }
    std::string const& TemporaryPath() const { return fTemporary; }

private:
    std::string fTarget;
    std::string fTemporary;
    bool fDone;
    int fUncaught;
};

class LoadSaveDialog
{
public:
    struct FileFilter
    {
        unsigned long type = 0; // file type code; 0 for none
        UString extension;      // without the dot
    };

    // The chosen file opened for reading, or none when cancelled or the choice is not an
    // existing file; `chosen` is set on success only. The first argument is not used.
    static std::unique_ptr<std::ifstream> DoOpenDialog(unsigned long, FileSpecification const& defaultSpec,
                                                       std::vector<FileFilter> const& filters,
                                                       FileSpecification& chosen);
    // A stream for the chosen file's new content, or none when cancelled; on success `chosen` is
    // set and the content carries `creator` and the filter's type code.
    static std::unique_ptr<SaveFileStream> DoSaveAsDialog(unsigned long creator,
                                                          FileSpecification const& defaultSpec,
                                                          FileFilter const& filter,
                                                          FileSpecification& chosen);
};

// The filters of the Open dialog being shown.
extern std::vector<LoadSaveDialog::FileFilter> fFileFilterList;

} // namespace Zorbine

struct AEDesc;
struct NavCBRec;

namespace Zorbine
{
// The Open dialog's item filter and the event callback of both dialogs.
unsigned char LoadSaveDialogFilterProc(AEDesc* item, void* info, void* userData, short filterMode);
void NavEventHandler(int selector, NavCBRec* parameters, void* record);
} // namespace Zorbine
