// The viewer as an editor: replacing slots' pictures, undo and redo, saving, the edit cycle
// through an exported PNG, and the worker thread that long work runs on.

#include "frmSSH.h"

#include "SlotEditor.h"
#include "SlotListModel.h"
#include "previewdialog.h"

#include "qtshared/AppSettings.h"
#include "qtshared/BackgroundRun.h"
#include "qtshared/MessageBoxes.h"
#include "qtshared/QtText.h"
#include "qtshared/ResultLine.h"
#include "ssh/ImageWriters.h"
#include "ssh/PictureFiles.h"
#include "ssh/SSHFile.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUndoStack>

#include <atomic>
#include <cmath>

namespace morvane::gui {

namespace {

// The window of work on the worker thread: shown once the work has run for half a second,
// modal to the viewer. Its values come from the relay on the window's own thread; Cancel is
// read by the worker through an atomic flag.
class BusyProgress final : public ProgressSink {
  public:
    // The range 0 to 0 makes Qt show a bar without an end until the work sets a maximum. The
    // caller's text stays for the whole run, as setLabel drops what the work sends.
    BusyProgress(QWidget* parent, const QString& label, bool cancellable)
        : dialog_(label, QStringLiteral("&Cancel"), 0, 0, parent) {
        dialog_.setObjectName(QStringLiteral("exportProgress"));
        dialog_.setWindowTitle(ProgramTitle());
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(500);
        // The half second counts from here: without a first value the dialog keeps the
        // timer of its construction, which shows it only after four seconds.
        dialog_.setValue(0);
        // A bar that reaches its maximum would otherwise reset or hide the dialog while the work
        // goes on; here the dialog goes away with this object.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        // Without Cancel nothing is connected that sets the flag, so cancelled() stays false for
        // the whole run.
        if (!cancellable)
            dialog_.setCancelButton(nullptr);
        // Cancel by its button, by Escape or by a call to cancel(), which says nothing.
        if (cancellable) {
            QObject::connect(&dialog_, &QProgressDialog::canceled, &dialog_,
                             [this] { cancelled_ = true; });
            // Looks every 15 ms and keeps a flag once set, so a later false from the dialog cannot
            // take the cancel back.
            QObject::connect(&poll_, &QTimer::timeout, &dialog_,
                             [this] { cancelled_ = cancelled_ || dialog_.wasCanceled(); });
            poll_.start(15);
        }
    }
    // Which bar is meant does not matter here: all values go to the one bar of the dialog.
    void setMaximum(ProgressBar, int maximum) override { dialog_.setMaximum(maximum); }
    void setValue(ProgressBar, int value) override { dialog_.setValue(value); }
    void setLabel(ProgressBar, const std::string&) override {}
    void show() override {}
    bool cancelled() const override { return cancelled_; }

  private:
    QProgressDialog dialog_;
    QTimer poll_;
    std::atomic<bool> cancelled_{false};
};

// One decimal: 38.26 gives "PSNR 38.3 dB".
QString PsnrText(double psnr) {
    return QStringLiteral("PSNR %1 dB").arg(psnr, 0, 'f', 1);
}

} // namespace

// Builds the editor, its actions and menus, and the signals that keep them in step. The toolbar
// and the list must exist by now, as the button and the context menu are attached to them.
void frmSSH::SetUpEditing() {
    editor_ = new SlotEditor(this);
    const auto add = [this](const char* name, const QString& text, const QKeySequence& key) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty())
            a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        // The window itself holds the action too, so that its shortcut works while the menu is
        // closed.
        addAction(a);
        return a;
    };
    actReplace = add("actReplace", QStringLiteral("&Replace picture..."),
                     QKeySequence(Qt::CTRL | Qt::Key_R));
    actExportForEditing = add("actExportForEditing", QStringLiteral("E&xport for editing..."),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
    actReplaceFromExported =
        add("actReplaceFromExported", QStringLiteral("Replace from the e&xported file"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    actSave = add("actSave", QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S));
    actSaveAs = add("actSaveAs", QStringLiteral("Save &as..."),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    actUndo = add("actUndo", QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    actRedo = add("actRedo", QStringLiteral("Re&do"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // The signals connected below report changes, not the state at the start, so the actions that
    // begin disabled are set by hand.
    actReplaceFromExported->setEnabled(false);
    actSave->setEnabled(false);
    actUndo->setEnabled(false);
    actRedo->setEnabled(false);

    connect(actReplace, &QAction::triggered, this, [this] { ReplaceCurrent(); });
    connect(actExportForEditing, &QAction::triggered, this, [this] { ExportForEditing(); });
    connect(actReplaceFromExported, &QAction::triggered, this, [this] { ReplaceFromExported(); });
    connect(actSave, &QAction::triggered, this, [this] { Save(); });
    connect(actSaveAs, &QAction::triggered, this, [this] { SaveAs(); });
    QUndoStack* undo = editor_->undoStack();
    // The progress dialog blocks the window only once it is shown, half a second into the work.
    // Until then Ctrl+Z could still arrive and change the editor under the worker, so undo and
    // redo test busy_.
    connect(actUndo, &QAction::triggered, this, [this, undo] {
        if (!busy_)
            undo->undo();
    });
    connect(actRedo, &QAction::triggered, this, [this, undo] {
        if (!busy_)
            undo->redo();
    });
    connect(undo, &QUndoStack::canUndoChanged, actUndo, &QAction::setEnabled);
    connect(undo, &QUndoStack::canRedoChanged, actRedo, &QAction::setEnabled);
    connect(undo, &QUndoStack::undoTextChanged, actUndo,
            [this](const QString& t) { actUndo->setToolTip(QStringLiteral("Undo ") + t); });
    connect(undo, &QUndoStack::redoTextChanged, actRedo,
            [this](const QString& t) { actRedo->setToolTip(QStringLiteral("Redo ") + t); });
    connect(editor_, &SlotEditor::modifiedChanged, this, [this](bool modified) {
        actSave->setEnabled(modified);
        UpdateTitle();
    });
    // A change to a slot in the editor comes back to the list and the picture through this signal,
    // so the code that commits does not refresh them itself. A slot without a replacement, as
    // after undoing its only one, loses its mark. The picture is drawn again only for the slot on
    // show.
    connect(editor_, &SlotEditor::slotChanged, this, [this](std::int32_t number) {
        model_->setChanged(number, editor_->replaced(number) != nullptr);
        if (number == CurrentSlot())
            PreviewSlot(number);
    });

    // One button on the toolbar opens the edit menu; the list's own menu has the same.
    auto* menu = new QMenu(this);
    menu->setObjectName("editMenu");
    menu->addAction(actReplace);
    menu->addAction(actExportForEditing);
    menu->addAction(actReplaceFromExported);
    menu->addSeparator();
    menu->addAction(actUndo);
    menu->addAction(actRedo);
    menu->addSeparator();
    menu->addAction(actSave);
    menu->addAction(actSaveAs);
    auto* button = new QToolButton(tb);
    button->setObjectName("tbEdit");
    button->setText(QStringLiteral("Edit"));
    button->setToolTip(QStringLiteral("Replace pictures, undo, save"));
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tb->addWidget(button);
    lv->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt gives this position relative to the viewport of a scrolling view, not to the list with
    // its header and frame, so the viewport does the mapping.
    connect(lv, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(lv->viewport()->mapToGlobal(at)); });

    // A picture dropped on the picture window replaces the slot it shows.
    connect(preview(), &previewdialog::pictureDropped, this, [this](const QString& path) {
        // Slots count from 1; a lower number means that no slot is current and the drop does
        // nothing.
        if (const int slot = CurrentSlot(); slot > 0)
            ReplacePicture(slot, path);
    });
}

// Adds "*" while changes are unsaved, as in "C:/data/menu.ssh*". The editor is tested first
// because the title can be set before SetUpEditing has made one.
void frmSSH::UpdateTitle() {
    setWindowTitle((InArchive() ? DisplayName() : path_) +
                   (editor_ && editor_->modified() ? QStringLiteral("*") : QString()));
}

// Runs the work on a worker thread and returns when it has ended; an exception of the work reaches
// the caller, and the callers here turn it into a message. Not to be entered while busy_ is set,
// since the inner run would clear the flag of the outer one.
void frmSSH::RunBusy(const QString& label, bool cancellable,
                     const std::function<void(ProgressSink&)>& work) {
    busy_ = true;
    struct Done {
        bool& busy;
        ~Done() { busy = false; }
    } done{busy_};
    // Declared after the guard and so destroyed before it: the dialog is gone when busy_ falls
    // back to false, on a return and on an exception alike.
    BusyProgress progress(this, label, cancellable);
    RunInBackground(progress, work);
}

// Shows the slot as its replacement reads back from the packed form. False means that the slot has
// no replacement and nothing was shown, which leaves the picture to the caller.
bool frmSSH::ShowReplaced(std::int32_t idx, const QImage& image) {
    const SlotEditor::Replacement* r = editor_->replaced(idx);
    if (!r)
        return false;
    const DecodedImage& shown = r->result.readBack;
    // A replacement does not alter container_, so the pixel type comes from the slot as it was
    // loaded, while the size above is that of the new picture.
    const SlotInfo info = DescribeSlot(container_, idx);
    QString text = QStringLiteral("%1 x %2, %3, replaced")
                       .arg(shown.width)
                       .arg(shown.height)
                       .arg(FromUtf8(info.pixelType));
    if (r->result.psnr)
        text += QStringLiteral(", ") + PsnrText(*r->result.psnr);
    QString note = QStringLiteral("Slot %1 replaced from %2").arg(idx).arg(QFileInfo(r->from).fileName());
    // A shared palette cannot take new colours without changing other slots, so this longer note
    // tells what became of them. It quotes the PSNR and needs one to be there.
    if (r->result.sharedPalette && r->result.psnr)
        note = QStringLiteral("Slot %1 keeps the palette it shares with other slots: the colours "
                              "of %2 were mapped to their nearest in it (%3)")
                   .arg(idx)
                   .arg(QFileInfo(r->from).fileName())
                   .arg(PsnrText(*r->result.psnr));
    preview()->setWindowTitle(PreviewTitle(idx));
    // With what each pixel holds as stored in the file the packer built, for the read-out.
    if (r->result.readBackSlot)
        preview()->SetSlot(*r->result.readBackSlot, text);
    else
        preview()->SetPicture(image, text);
    notePanel()->setText(note);
    notePanel()->setToolTip(note);
    return true;
}

// Reads and encodes on the worker, then commits on the window's thread, where the undo stack and
// its signals belong. An exception on the way leaves the slot as it was. For a member of an
// archive the editable copy has to exist before anything is encoded.
bool frmSSH::ReplacePicture(std::int32_t idx, const QString& picture) {
    if (busy_ || (InArchive() && !EnsureEditableCopy()))
        return false;
    std::optional<SlotEditor::Replacement> encoded;
    try {
        RunBusy(QStringLiteral("Encoding the picture..."), false, [&](ProgressSink&) {
            encoded = editor_->encode(idx, ReadPictureFile(picture.toStdString()), picture);
        });
    } catch (const std::bad_alloc&) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("Slot %1 was not replaced: not enough memory").arg(idx));
        return false;
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("Slot %1 was not replaced.\n").arg(idx) + FromUtf8(e.what()));
        return false;
    }
    // Encoding cannot be cancelled and a failure has returned above, so there is a value here.
    editor_->commit(idx, std::move(*encoded));
    return true;
}

void frmSSH::ReplaceCurrent() {
    const int slot = CurrentSlot();
    if (slot < 1 || busy_)
        return;
    cd.setTitle(QStringLiteral("Replace the picture of slot %1").arg(slot));
    // The dialog object is shared with the export and save commands, so each one sets every
    // property again rather than inherit what the last left behind.
    cd.setFileName(QString());
    cd.setDefaultExtension(QString());
    cd.setFilter(QStringLiteral("Pictures (*.png *.bmp)"));
    cd.setCancelError(false);
    QString start = LastFolder(QStringLiteral("replace"));
    if (start.isEmpty())
        start = QFileInfo(path_).absolutePath();
    cd.setDirectory(start);
    if (!cd.showOpen(this))
        return;
    // Remembered as soon as a file is chosen, even if the replacement then fails. Exports keep a
    // folder of their own.
    SetLastFolder(QStringLiteral("replace"), QFileInfo(cd.fileName()).absolutePath());
    ReplacePicture(slot, cd.fileName());
}

// Writes the current slot as a PNG and remembers where, so that ReplaceFromExported can take the
// edited file back without asking.
void frmSSH::ExportForEditing() {
    const int slot = CurrentSlot();
    if (slot < 1 || busy_)
        return;
    // File "menu.ssh" with slot "logo" proposes "menu.ssh_logo.png", once SafeFileName has been
    // over it.
    const std::string name = container_.fileName + "_" + TrimmedSlotName(container_, slot) + ".png";
    cd.setTitle(QStringLiteral("Export slot %1 for editing").arg(slot));
    cd.setFileName(FromUtf8(SafeFileName(name)));
    cd.setDefaultExtension(QStringLiteral("png"));
    cd.setFilter(QStringLiteral("PNG pictures (*.png)"));
    cd.setCancelError(false);
    QString start = LastFolder(QStringLiteral("export"));
    if (start.isEmpty())
        start = QFileInfo(path_).absolutePath();
    cd.setDirectory(start);
    if (!cd.showSave(this))
        return;
    const QString out = cd.fileName();
    try {
        // The picture as the slot shows it now: a replaced slot as it reads back.
        DecodedImage picture;
        if (const SlotEditor::Replacement* r = editor_->replaced(slot)) {
            picture = r->result.readBack;
        } else {
            // Not used by name again: the object is there for its lifetime, which spans the
            // decoding.
            const LoadedSlots held(container_, {slot});
            picture = DecodeSlot(container_, slot);
        }
        const ByteBuffer bytes = EncodePNG(picture);
        platform::OutputFile file(out.toStdString());
        file.write(bytes.data(), bytes.size());
        // A failure reported on closing becomes an exception, so the steps after the handlers run
        // only for a file that closed well.
        if (!file.close())
            throw FileAccessError(out.toStdString(), std::nullopt, file.error());
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("Slot %1 was not exported.\n").arg(slot) + FromUtf8(e.what()));
        return;
    }
    SetLastFolder(QStringLiteral("export"), QFileInfo(out).absolutePath());
    // One file for each slot: exporting slot 3 a second time makes the newer file the one to take
    // back.
    exported_[slot] = out;
    actReplaceFromExported->setEnabled(true);
    result_->showResult(QStringLiteral("Slot %1 written to %2 for editing").arg(slot).arg(out),
                        QFileInfo(out).absolutePath());
}

// Empty for a slot that was not exported, and also when no slot is current.
QString frmSSH::ExportedFile(std::int32_t idx) const {
    const auto it = exported_.find(idx);
    return it == exported_.end() ? QString() : it->second;
}

// The action is enabled from the first export of any slot, so the current one may have none and
// gets a message. The file is read anew each time, which lets one export be edited and taken back
// repeatedly.
void frmSSH::ReplaceFromExported() {
    const int slot = CurrentSlot();
    const QString file = ExportedFile(slot);
    if (file.isEmpty()) {
        MessageBoxes::show(this, MessageIcon::Information,
                           QStringLiteral("Slot %1 has not been exported for editing.").arg(slot));
        return;
    }
    ReplacePicture(slot, file);
}

// Nothing to save counts as success. For a member of an archive path_ is the archive, so that is
// what gets written.
bool frmSSH::Save() {
    if (!editor_->modified())
        return true;
    return SaveTo(path_);
}

// Unlike Save this does not ask for changes first: an unmodified file can be saved under another
// name.
bool frmSSH::SaveAs() {
    if (InArchive())
        return SaveArchiveAs();
    cd.setTitle(QStringLiteral("Save as"));
    cd.setFileName(path_);
    cd.setDefaultExtension(QFileInfo(path_).suffix());
    cd.setFilter(QStringLiteral("SSH, FSH and QFS files (*.ssh *.fsh *.qfs);;All files (*)"));
    cd.setCancelError(false);
    cd.setDirectory(QFileInfo(path_).absolutePath());
    if (!cd.showSave(this))
        return false;
    return SaveTo(cd.fileName());
}

// Packs into the given path on the worker, then loads the result so that the viewer and the editor
// start afresh from what is on disk. Inside an archive the path names the archive. True means the
// file was written.
bool frmSSH::SaveTo(const QString& path) {
    if (InArchive())
        return SaveIntoArchive(path);
    if (busy_)
        return false;
    PackResult result;
    try {
        RunBusy(QStringLiteral("Saving..."), false,
                [&](ProgressSink&) { result = editor_->save(path.toStdString()); });
    } catch (const std::bad_alloc&) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QDir::toNativeSeparators(path) +
                               QStringLiteral(" was not written: not enough memory"));
        return false;
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The file was not saved.\n") + FromUtf8(e.what()));
        return false;
    }
    // The viewer goes on with the file as written.
    const int current = CurrentSlot();
    try {
        Load_SSH(path);
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The file was saved, but cannot be opened again.\n") +
                               FromUtf8(e.what()));
        return true;
    }
    // Rows count from 0 and slots from 1, so slot 5 is row 4. A slot past the last row of the new
    // file is not gone back to.
    if (current > 1 && current <= lv->model()->rowCount()) {
        lv->setCurrentIndex(lv->model()->index(current - 1, 0));
        PreviewSlot(current);
    }
    result_->showResult(QStringLiteral("Saved %1 bytes to %2")
                            .arg(result.bytes)
                            .arg(QDir::toNativeSeparators(path)),
                        QFileInfo(path).absolutePath());
    // Sent after the viewer has loaded the new file, so a listener finds it up to date.
    Q_EMIT saved(path);
    return true;
}

// True lets the window close. Saving first and failing gives false, which keeps the window and its
// changes; so does Cancel.
bool frmSSH::ConfirmClose() {
    if (!editor_ || !editor_->modified())
        return true;
    const SaveAnswer answer = MessageBoxes::askSave(
        this, ProgramTitle(),
        QStringLiteral("%1 has changes that are not saved. Save them?").arg(DisplayName()));
    if (answer == SaveAnswer::Cancel)
        return false;
    if (answer == SaveAnswer::Discard)
        return true;
    return SaveTo(path_);
}

} // namespace morvane::gui
