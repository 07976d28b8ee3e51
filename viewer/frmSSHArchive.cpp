// The viewer of a shape file inside a BIG archive: the member read in place through the
// archive's bytes, and saved back into the archive (or into a new one) through the packer and
// the archive writer, with every other member kept byte for byte.

#include "frmSSH.h"

#include "BigArchiveWindow.h"
#include "BigMembers.h"
#include "SlotEditor.h"

#include "qtshared/MessageBoxes.h"
#include "qtshared/QtText.h"
#include "qtshared/ResultLine.h"
#include "ssh/SSHFile.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "unpack/PackBIG.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeView>

namespace morvane::gui {


// The path as the title shows it, outermost archive first: archive "C:/data/ui.viv" with names
// "menu.big" and "logo.ssh" gives "ui.viv > menu.big > logo.ssh". A viewer on a plain file gives
// just the file name.
QString frmSSH::DisplayName() const {
    if (!InArchive())
        return QFileInfo(path_).fileName();
    QString name = QFileInfo(member_.archive).fileName();
    for (const std::string& part : member_.names)
        name += QStringLiteral(" > ") + MemberNameText(part);
    return name;
}

void frmSSH::Load_Member(const QString& archive, int member) {
    Load_Member(archive, QList<int>{member});
}

// The chain leads from the archive on disk inwards: the first index is a member of that archive,
// each further one a member of the archive found by the index before it. All the reading goes into
// locals, so an exception from it leaves the viewer with the member it had.
void frmSSH::Load_Member(const QString& archive, const QList<int>& chain) {
    const std::string path = archive.toStdString();
    const std::vector<int> indices(chain.begin(), chain.end());
    // Read whole into memory: from here on nothing reads the archive, which a save replaces.
    SSHContainer fresh;
    ArchiveMember member;
    {
        // The source lives in this block alone, so it is gone before the viewer takes over what
        // was read.
        MemberSource source(path, indices);
        OpenSSH(source.bytes(), fresh, ReadDepth::Everything);
        member.offset = source.entry().offset;
        member.size = source.entry().size;
        member.names = source.names();
    }
    const std::string fileName = MemberFileName(member.names.back());
    fresh.fileName = fileName.empty() ? std::string("member") : fileName;
    // From here on the viewer's own state changes; the steps that read the archive are behind.
    container_ = std::move(fresh);
    path_ = archive;
    member.archive = archive;
    member.chain = chain;
    member_ = std::move(member);
    // Letting go of the temporary folder drops the copy an earlier edit worked on, so the editor
    // must forget that file's name too. An empty name is what EnsureEditableCopy and
    // ArchiveRewritten take as "nothing extracted".
    work_.reset();
    // No file to pack from until a picture is replaced (EnsureEditableCopy).
    editor_->setFile(std::string());

    RefreshLV();
    UpdateTitle();
    countPanel_->setText(QString::number(container_.count) + QStringLiteral(" images in ssh file"));
    PreviewSlot(1);
}

// Reads the member again by the same chain of positions. It stays out of the way while work runs,
// while changes are unsaved and once an editable copy exists, as Load_Member would throw away that
// copy and the replacements made on it.
void frmSSH::ArchiveRewritten() {
    if (!InArchive() || busy_ || editor_->modified() || !editor_->file().empty())
        return;
    const int current = CurrentSlot();
    try {
        const QList<int> chain = member_.chain;
        Load_Member(member_.archive, chain);
    } catch (const std::exception& e) {
        const QString note = QStringLiteral("The archive was written again and cannot be read: ") +
                             FromUtf8(e.what());
        // The member shown before stays on screen; the reason goes to the note panel instead of a
        // message box.
        notePanel()->setText(note);
        notePanel()->setToolTip(note);
        return;
    }
    // Load_Member has just shown slot 1, so only a later slot needs going back to. If slot 7 was
    // current and the member now has 5 rows, the viewer stays on slot 1.
    if (current > 1 && current <= lv->model()->rowCount()) {
        lv->setCurrentIndex(IndexOfSlot(current));
        PreviewSlot(current);
    }
}

// Gives the editor a real file to pack from: the first call extracts the member to a temporary
// folder, later calls return at once. On false the user has had the message, and neither work_ nor
// the editor has changed.
bool frmSSH::EnsureEditableCopy() {
    if (!editor_->file().empty())
        return true;
    auto dir = std::make_shared<QTemporaryDir>();
    QString problem;
    std::string copy;
    if (!dir->isValid()) {
        problem = QStringLiteral("no temporary folder: ") + dir->errorString();
    } else {
        copy = JoinPath(dir->path().toStdString(), SafeFileName(container_.fileName));
        try {
            RunBusy(QStringLiteral("Reading the member..."), false, [&](ProgressSink&) {
                const std::string archive = member_.archive.toStdString();
                MemberSource source(archive,
                                    std::vector<int>(member_.chain.begin(), member_.chain.end()));
                // The bytes the viewer shows: the archive must still hold them where they were.
                if (source.entry().offset != member_.offset || source.entry().size != member_.size ||
                    source.names() != member_.names)
                    throw BigArchiveError(archive, std::nullopt,
                                          "has changed since " + member_.names.back() +
                                              " was opened; open it again to edit it");
                WriteSourceTo(source.bytes(), copy);
            });
        } catch (const std::exception& e) {
            problem = FromUtf8(e.what());
        }
    }
    if (!problem.isEmpty()) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("%1 cannot be edited.\n").arg(DisplayName()) + problem);
        return false;
    }
    // work_ takes the folder over first, because the folder is deleted with its last owner and the
    // editor's file lies inside it. On the failure path above, the local owner removes it.
    work_ = std::move(dir);
    editor_->setFile(copy);
    return true;
}

// Writes the whole archive to the given path, which may be the one it is read from. With chain {4,
// 2}, member 4 is extracted, its member 2 replaced by the packed shape file, and the result then
// replaces member 4 of the outer archive. True means the archive was written, even when the member
// cannot be opened again.
bool frmSSH::SaveIntoArchive(const QString& archive) {
    if (busy_)
        return false;
    const std::string original = member_.archive.toStdString();
    const std::string out = archive.toStdString();
    // Without a picture replaced (Save as of the member as it is), the archive as it is.
    const std::string packed =
        work_ ? JoinPath(work_->path().toStdString(), "packed-" + SafeFileName(container_.fileName))
              : std::string();
    // What the save writes beside the member's copy, removed once the archive is written.
    std::vector<std::string> temporaries{packed};
    // The list is captured by reference, so names the worker adds later are removed as well. Each
    // name is added before its file is written, which covers a file left half done.
    const auto removeTemporaries = [&temporaries] {
        for (const std::string& file : temporaries)
            if (!file.empty())
                platform::RemoveFile(file);
    };
    BigPackReport report;
    try {
        RunBusy(QStringLiteral("Saving into the archive..."), true, [&](ProgressSink& progress) {
            // The shape file as the packer writes it, then each archive of the chain with that
            // one member replaced and the others copied as they are, innermost first.
            std::string replacement;
            if (!packed.empty()) {
                editor_->save(packed);
                replacement = packed;
            }
            BigPackOptions options;
            options.replace = true;
            const std::vector<int> chain(member_.chain.begin(), member_.chain.end());
            // Runs from the innermost holder down to level 1; level 0 is the archive on disk and
            // is written after the loop. A chain of one index starts at 0 and skips the loop.
            for (std::size_t level = chain.size() - 1; level >= 1 && !replacement.empty(); --level) {
                const std::string holder =
                    JoinPath(work_->path().toStdString(), "archive-" + std::to_string(level));
                const std::string rewritten = holder + "-new";
                temporaries.push_back(holder);
                temporaries.push_back(rewritten);
                {
                    // The first "level" indices lead to the archive that holds member
                    // chain[level].
                    MemberSource inner(original, std::vector<int>(chain.begin(),
                                                                  chain.begin() + level));
                    WriteSourceTo(inner.bytes(), holder);
                }
                report = RepackBIG(holder, {{static_cast<std::size_t>(chain[level]), replacement}},
                                   rewritten, options, progress);
                // Leaves the work before the outer archive is touched; the check after the run
                // finds the same report.
                if (report.cancelled)
                    return;
                replacement = rewritten;
            }
            std::vector<BigReplacement> replacements;
            if (!replacement.empty())
                replacements.push_back({static_cast<std::size_t>(chain[0]), replacement});
            // With no replacement the list is empty. The report of this last pass overwrites those
            // of the inner ones, so the size shown later is that of the outer archive.
            report = RepackBIG(original, replacements, out, options, progress);
        });
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so its handler has to come first to give its
        // own message.
        removeTemporaries();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QDir::toNativeSeparators(archive) +
                               QStringLiteral(" was not written: not enough memory"));
        return false;
    } catch (const std::exception& e) {
        removeTemporaries();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The archive was not saved.\n") + FromUtf8(e.what()));
        return false;
    }
    // Must come before Load_Member, which lets go of the folder these files are in.
    removeTemporaries();
    // The editor and its copy are untouched after a stop, so the changes can still be saved.
    if (report.cancelled) {
        result_->showResult(QStringLiteral("Not saved: stopped before %1 was written")
                                .arg(QDir::toNativeSeparators(archive)),
                            QString());
        return false;
    }
    // The viewer goes on with the member as written.
    const int current = CurrentSlot();
    try {
        const QList<int> chain = member_.chain;
        // After a save under another name the viewer belongs to the new archive, and the next save
        // goes there.
        Load_Member(archive, chain);
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The archive was saved, but the member cannot be opened "
                                          "again.\n") +
                               FromUtf8(e.what()));
        // The archive on disk is new although the viewer could not follow, so listeners are told
        // all the same.
        Q_EMIT archiveSaved(archive);
        return true;
    }
    if (current > 1 && current <= lv->model()->rowCount()) {
        lv->setCurrentIndex(IndexOfSlot(current));
        PreviewSlot(current);
    }
    result_->showResult(QStringLiteral("Saved %1 bytes to %2")
                            .arg(report.archiveSize)
                            .arg(QDir::toNativeSeparators(archive)),
                        QFileInfo(archive).absolutePath());
    Q_EMIT archiveSaved(archive);
    return true;
}

// The dialog asks for the name of the archive, not of the member. A dismissed dialog returns false
// with nothing written.
bool frmSSH::SaveArchiveAs() {
    cd.setTitle(QStringLiteral("Save the archive as"));
    cd.setFileName(member_.archive);
    cd.setDefaultExtension(QFileInfo(member_.archive).suffix());
    cd.setFilter(QStringLiteral("BIG archives (*.big *.viv);;All files (*)"));
    cd.setCancelError(false);
    cd.setDirectory(QFileInfo(member_.archive).absolutePath());
    if (!cd.showSave(this))
        return false;
    return SaveIntoArchive(cd.fileName());
}

} // namespace morvane::gui
