#pragma once

// The viewer of one SSH file: the list of its slots (number, name, long name, type, size,
// colours, mipmaps, offset; sorted by a click on a column) or their thumbnails, the picture
// of the current slot in a preview window of its own, and the exports of the selected slots
// on its toolbar. It can be made larger than its first size; its size, column widths, view
// and the picture window's zoom are remembered for the next viewer. The file is read once; from then on the viewer works on
// the container in memory. It cascades from the last viewer, its picture window stays beside
// it, and files dropped on it are handed on (filesDropped) to open viewers of their own.

#include "qtshared/FileDialog.h"
#include "ssh/SHPMod.h"
#include "ssh/SlotExport.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QImage;
class QLabel;
class QListView;
class QSortFilterProxyModel;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class QTemporaryDir;
class QTreeView;

namespace morvane::gui {

class ResultLine;
class SlotEditor;
class SlotListModel;
class SlotThumbnails;
class previewdialog;

class frmSSH : public QWidget {
    Q_OBJECT
  public:
    explicit frmSSH(QWidget* owner);
    ~frmSSH() override;

    // Reads the file at pad (failures are thrown, and the viewer stays empty), lists its
    // slots and previews slot 1. Returns -1.
    std::int16_t Load_SSH(const QString& pad);
    void RefreshLV();
    // Shows slot idx (1-based) in the preview window; a number outside the list does nothing.
    void PreviewSlot(std::int32_t idx);
    void Extract_Selected_Raw();
    void Extract_Selected_BMP();
    // Every selected slot as a PNG file with its alpha, named as the other exports are.
    void Extract_Selected_PNG();
    // Toolbar button 1 runs the raw export, button 2 the BMP export, button 3 the PNG one.
    void tb_ButtonClick(int index);

    QToolBar* tb = nullptr;
    QAction* actClose = nullptr;
    QTreeView* lv = nullptr;
    // The thumbnail view: the same rows, selection and current slot as the list.
    QListView* thumbs = nullptr;
    // The toolbar's toggle between the list and the thumbnails (Ctrl+T).
    QAction* actThumbnails = nullptr;
    QStatusBar* sb = nullptr;
    FileDialog cd;
    QList<QIcon> il;

    // The smallest the window gets: its size before it could be resized.
    static constexpr QSize kMinimumSize{331, 380};

    const SSHContainer& container() const { return container_; }
    // The list's model (row r is slot r + 1) and the sorted rows the views show.
    SlotListModel* slotModel() const { return model_; }
    QSortFilterProxyModel* sortedModel() const { return sorted_; }
    // The slot (1-based) of a row of the views, 0 for none; the row of a slot in the views.
    std::int32_t SlotOf(const QModelIndex& viewIndex) const;
    QModelIndex IndexOfSlot(std::int32_t slot) const;
    // After a slot's records have changed in the container: its row and thumbnail are made
    // again.
    void RefreshSlot(std::int32_t slot);
    // Shows the thumbnails (true) or the list.
    void ShowThumbnails(bool on);
    SlotThumbnails* thumbnails() const { return thumbnails_; }
    previewdialog* preview() const;
    // First status bar panel: the slot count.
    QLabel* countPanel() const { return countPanel_; }
    // Second panel: why the preview is missing or shown from memory; empty otherwise.
    QLabel* notePanel() const { return notePanel_; }
    // How the last export ended, with a button that opens its folder.
    ResultLine* resultLine() const { return result_; }

    // Where the window goes when it is first shown, for a frame of the given size; by
    // default centred below the strip.
    void setPlacement(std::function<QPoint(const QSize&)> placement);

    // Its place in the cascade of viewers: 0 for the first, one more for each next one.
    int cascadeIndex = 0;

    // The title of the picture window for a slot: file name, slot number and name.
    QString PreviewTitle(std::int32_t idx) const;

    // Editing (frmSSHEdit.cpp). The file open, as Load_SSH was given it; the title adds "*"
    // while there are unsaved changes.
    const QString& filePath() const { return path_; }
    SlotEditor* editor() const { return editor_; }
    QAction* actReplace = nullptr;
    QAction* actExportForEditing = nullptr;
    QAction* actReplaceFromExported = nullptr;
    QAction* actSave = nullptr;
    QAction* actSaveAs = nullptr;
    QAction* actUndo = nullptr;
    QAction* actRedo = nullptr;
    // Replaces slot idx's picture with a PNG or BMP file, encoded into the slot's type by the
    // packer, and shows the slot as it reads back. A picture that cannot be used is told in a
    // box; returns whether the slot was replaced.
    bool ReplacePicture(std::int32_t idx, const QString& picture);
    // Asks for a picture (cd) and replaces the current slot with it.
    void ReplaceCurrent();
    // The current slot as a PNG with its alpha, at a name asked for (cd); the file is kept for
    // ReplaceFromExported.
    void ExportForEditing();
    // The current slot's picture again from the file ExportForEditing wrote for it.
    void ReplaceFromExported();
    // The file exported for editing from slot idx; empty when none.
    QString ExportedFile(std::int32_t idx) const;
    // Writes the file with the replacements over the one open, or to a name asked for (cd),
    // and opens the file written. Returns whether it was written.
    bool Save();
    bool SaveAs();
    bool SaveTo(const QString& path);
    // With unsaved changes, asks whether to save them; false when the user cancels (or the
    // save failed).
    bool ConfirmClose();

    // A shape file inside a BIG archive (frmSSHArchive.cpp): member `member` (0-based in the
    // archive's directory) read in place, through the archive's bytes, with nothing extracted;
    // with a chain, a member of an archive inside the archive (MemberSource). Throws as
    // Load_SSH does, and for a member that the archive does not hold (or no longer whole).
    // The title names "ARCHIVE.big > MEMBER"; exports name their files after the member; Save
    // writes the edited file back into the archive (every other member byte for byte, and
    // each archive of the chain written again around it), Save as into a new archive, and
    // the viewer then shows the member as written.
    void Load_Member(const QString& archive, int member);
    void Load_Member(const QString& archive, const QList<int>& chain);
    struct ArchiveMember {
        QString archive;         // the archive file's path (also filePath())
        QList<int> chain;        // the members from its directory down to this one
        std::vector<std::string> names; // their names as stored
        std::uint32_t offset = 0; // its bytes in the archive that holds it, as they were read
        std::uint32_t size = 0;
    };
    bool InArchive() const { return !member_.chain.isEmpty(); }
    // Another viewer wrote into this viewer's archive: without changes of its own, it reads its
    // member again (which may have moved); with changes, it keeps the copy it packs from.
    void ArchiveRewritten();
    const ArchiveMember& archiveMember() const { return member_; }

  Q_SIGNALS:
    void filesDropped(const QStringList& paths);
    // A file was saved and opened again.
    void saved(const QString& path);
    // A member was written into this archive (the one open, or a new one).
    void archiveSaved(const QString& archive);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    std::vector<std::int32_t> SelectedSlots() const;
    int CurrentSlot() const;
    // The end of a key press on the list: the picture follows a row it moved to.
    void KeyReleased();
    void ShowFailures(const QString& what, const std::vector<std::string>& failures);
    // Sets up cd as the folder prompt of an export and shows it; throws DialogCancelled.
    void AskExportFolder(const QString& title, const QString& extension);
    // Writes the selected slots into the folder of the name cd returned.
    void ExportSelected(const std::function<ExportResult(const SSHContainer&, const std::string&,
                                                         const std::vector<std::int32_t>&,
                                                         ProgressSink*)>& exporter,
                        morvane::ExportKind kind);

    void SetUpEditing();
    void UpdateTitle();
    // Runs work on a worker thread behind a progress window (shown after half a second, with
    // Cancel when cancellable) while the window takes no input; rethrows what work throws.
    void RunBusy(const QString& label, bool cancellable,
                 const std::function<void(ProgressSink&)>& work);
    // Shows a replaced slot as it reads back (image), with its PSNR; false when idx is not
    // replaced.
    bool ShowReplaced(std::int32_t idx, const QImage& image);
    void RememberLayout() const;
    // The slot's picture as Qt holds it; a null image when it cannot be shown.
    QImage SlotPicture(std::int32_t slot);

    SSHContainer container_;
    QString path_;
    ArchiveMember member_;
    // For a member being edited: its bytes copied out for the packer, and what it packs.
    std::shared_ptr<QTemporaryDir> work_;
    // The file name the title and the messages give: the file's, or "ARCHIVE.big > MEMBER".
    QString DisplayName() const;
    // For a member: its bytes as a file of their own that the editor packs from, made when
    // the first picture is replaced; false (told in a box) when it cannot be made.
    bool EnsureEditableCopy();
    bool SaveIntoArchive(const QString& archive);
    bool SaveArchiveAs();
    SlotEditor* editor_ = nullptr;
    std::map<std::int32_t, QString> exported_;
    bool busy_ = false;
    SlotListModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    QStackedWidget* views_ = nullptr;
    SlotThumbnails* thumbnails_ = nullptr;
    QPointer<previewdialog> preview_;
    QLabel* countPanel_ = nullptr;
    QLabel* notePanel_ = nullptr;
    ResultLine* result_ = nullptr;
    std::function<QPoint(const QSize&)> placement_;
    bool previewShown_ = false;
    bool filling_ = false;
    // A key is down on the list, and it has moved the current row.
    bool keyDown_ = false;
    bool movedByKey_ = false;
};

} // namespace morvane::gui
