#pragma once

// The main window: a strip across the top of the screen with the menu bar and the banner.
// Every command starts from its menus. It owns the file dialog that several commands share
// (CommonDialog1, whose settings persist from one command to the next) and the list of the
// viewers that "Load SSH" has opened, which it closes when it closes itself. SSH files reach
// it through "Load SSH", the recent-files list, the command line and drops on any window.

#include "qtshared/FileDialog.h"
#include "ssh/SHPMod.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;

namespace morvane::gui {

class BigArchiveWindow;
class ResultLine;
class frmSSH;

class Form1 : public QMainWindow {
    Q_OBJECT
  public:
    Form1();
    ~Form1() override;

    FileDialog CommonDialog1;
    // In the order opened; an entry stays after its viewer has been closed (it is then null).
    QList<QPointer<frmSSH>> OpenViewers;
    // The archive windows, likewise; the viewers of their members are in OpenViewers.
    QList<QPointer<BigArchiveWindow>> OpenArchives;

    QMenu* mnuFile = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuSSH = nullptr;
    QAction* mnuLoadSSH = nullptr;
    QAction* mnuUnpackSingle = nullptr;
    QAction* mnuUnpackALL = nullptr;
    // Checked: "Unpack all" writes each file's pictures into the folder it was found in.
    QAction* mnuUnpackALLTree = nullptr;
    QMenu* mnuBIG = nullptr;
    QAction* mnuUnpackALLBig = nullptr;
    QAction* mnuPackBig = nullptr;
    QMenu* mnuPal = nullptr;
    QAction* mnuFlipRGB = nullptr;
    QAction* mnuConvertPS2Pal = nullptr;
    QAction* mnuCreateTestPal = nullptr;
    QMenu* mnuRecent = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuFirstSteps = nullptr;
    QAction* mnuAbout = nullptr;

    // The line that tells how the last unpack ended, on the banner.
    ResultLine* result = nullptr;
    // While no viewer is open, the banner's hint: how to open a file, and the recent files as
    // links that open them.
    QLabel* idleLine = nullptr;

    // Opens a viewer on path, cascading from the last one; a file that cannot be read gets
    // a message box naming it and why. Returns the viewer, or null.
    frmSSH* OpenFile(const QString& path);
    // One viewer for each path, in order. A BIG archive (by its magic, or by its extension
    // when it has none that this program reads) opens in an archive window instead.
    void OpenFiles(const QStringList& paths);
    // An archive window on path, or the one already open on it brought forward; a file that
    // cannot be read as an archive gets a message box. With a chain of members (0-based, see
    // MemberSource): the archive inside the archive that it leads to. Returns the window, or
    // null.
    BigArchiveWindow* OpenArchive(const QString& path, const QList<int>& chain = {});
    // A viewer on a shape file inside an archive (the chain of members that leads to it), read
    // in place, or the one already open on it brought forward. Returns it, or null (told in a
    // box).
    frmSSH* OpenMember(const QString& archive, const QList<int>& chain);
    // Whether path is opened as a BIG archive.
    static bool IsArchiveFile(const QString& path);
    // The SSH menu's list of recent files and the idle line, rebuilt from the settings.
    void RefreshRecentMenu();
    // Shows the idle line while no viewer is open, hides it while one is.
    void RefreshIdleLine();
    // A file of the recent list: opened, or taken off the list with a message when it has gone.
    void OpenRecent(const QString& path);

    // The palette tools, telling the user when a file cannot be read or written. True when
    // the palette was written.
    bool SortPal(const QString& p, const QString& pn);
    bool ConvertPal(const QString& p, const QString& pn, std::int16_t FlipRGB);
    void CreateTestPal();
    // Unpacks every SSH file under folder into folder.
    void UnpackAllSSH(const QString& folder);
    void UnpackAllBIG();
    // Packs folder into the archive: like the original when an archive of that name exists
    // (which the new one then replaces), else a new archive. False when nothing could be
    // packed (the form is then shown again).
    bool PackFolderIntoBIG(const QString& folder, const QString& archive);

    // The three lines of the About box, separated by CR LF.
    static QString AboutText(int major, int minor, int patch);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void createMenus();
    void fitToScreen();
    void Unload();

    void mnuLoadSSH_Click();
    void mnuUnpackSingle_Click();
    void mnuUnpackALL_Click();
    void mnuUnpackALLBig_Click();
    void mnuPackBig_Click();
    void mnuFlipRGB_Click();
    void mnuConvertPS2Pal_Click();
    void mnuAbout_Click();
    void mnuFirstSteps_Click();
    // Where viewer number index of a cascade goes: the first below the strip, each next one a
    // step down and right.
    QPoint ViewerPosition(const QSize& frameSize, int index) const;
    // The place in the cascade of the next window: one past the newest viewer or archive
    // window still open, 0 when none is.
    int NextCascadeIndex() const;
    // Places, lists and shows a viewer whose file has been read.
    frmSSH* ShowViewer(std::unique_ptr<frmSSH> viewer);
    // Marks an unpack as running (its commands are off meanwhile, closing waits for it).
    void SetRunning(bool running);
    // Runs a palette tool from source p to target pn; a source that cannot be read or a target
    // that could not be written gets a message box, success the result line.
    bool RunPaletteTool(const QString& p, const QString& pn,
                        const std::function<WriteOutcome()>& tool);
    // The result line after a palette file was written.
    void ShowWritten(const QString& what, const QString& path);
    // Asks for a source and a target file with the two-path dialog (label1 and label2 over
    // its boxes) and, after OK, runs work on them while the dialog is still up and the main
    // window disabled. When work fails (returns false) the form waits again as it was.
    void RunWithTwoPaths(const QString& title1, const QString& title2, const QString& label1,
                         const QString& label2,
                         const std::function<bool(const QString&, const QString&)>& work);
    // Unpacks source into folder with the progress window; false when the file could not be
    // unpacked at all (told in a message box).
    bool UnpackSingleSSH(const QString& source, const QString& folder);

    QString lastTestPalette_;
    bool unloaded_ = false;
    bool running_ = false;
    bool closeWhenDone_ = false;
    QPointer<QWidget> runWindow_;
};

} // namespace morvane::gui
