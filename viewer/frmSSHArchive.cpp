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

namespace {

// The member's entry of the archive's directory as it reads now; throws BigArchiveError when
// the archive holds no such member.
BigMemberInfo MemberEntry(const std::string& archive, int member) {
    BigArchiveInfo info = ReadBigArchive(archive);
    if (member < 0 || static_cast<std::size_t>(member) >= info.members.size())
        throw BigArchiveError(archive, std::nullopt,
                              "holds " + std::to_string(info.members.size()) +
                                  " members, not a member number " + std::to_string(member + 1));
    return std::move(info.members[static_cast<std::size_t>(member)]);
}

std::string MemberLabel(const std::string& archive, const std::string& name) {
    return archive + " > " + name;
}

} // namespace

QString frmSSH::DisplayName() const {
    if (!InArchive())
        return QFileInfo(path_).fileName();
    return QFileInfo(member_.archive).fileName() + QStringLiteral(" > ") +
           MemberNameText(member_.name);
}

void frmSSH::Load_Member(const QString& archive, int member) {
    const std::string path = archive.toStdString();
    const BigMemberInfo entry = MemberEntry(path, member);
    // Read whole into memory: from here on nothing reads the archive, which a save replaces.
    SSHContainer fresh;
    {
        FileSource file(path);
        SpanSource span(file, entry.offset, entry.size, MemberLabel(path, entry.name));
        OpenSSH(span, fresh, ReadDepth::Everything);
    }
    const std::string fileName = MemberFileName(entry.name);
    fresh.fileName = fileName.empty() ? std::string("member") : fileName;
    container_ = std::move(fresh);
    path_ = archive;
    member_ = {archive, member, entry.name, entry.offset, entry.size};
    work_.reset();
    // No file to pack from until a picture is replaced (EnsureEditableCopy).
    editor_->setFile(std::string());

    RefreshLV();
    UpdateTitle();
    countPanel_->setText(QString::number(container_.count) + QStringLiteral(" images in ssh file"));
    PreviewSlot(1);
}

void frmSSH::ArchiveRewritten() {
    if (!InArchive() || busy_ || editor_->modified() || !editor_->file().empty())
        return;
    const int current = CurrentSlot();
    try {
        Load_Member(member_.archive, member_.index);
    } catch (const std::exception& e) {
        const QString note = QStringLiteral("The archive was written again and cannot be read: ") +
                             FromUtf8(e.what());
        notePanel()->setText(note);
        notePanel()->setToolTip(note);
        return;
    }
    if (current > 1 && current <= lv->model()->rowCount()) {
        lv->setCurrentIndex(IndexOfSlot(current));
        PreviewSlot(current);
    }
}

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
                // The bytes the viewer shows: the archive must still hold them where they were.
                const BigMemberInfo now = MemberEntry(archive, member_.index);
                if (now.offset != member_.offset || now.size != member_.size ||
                    now.name != member_.name)
                    throw BigArchiveError(archive, std::nullopt,
                                          "has changed since " + member_.name +
                                              " was opened; open it again to edit it");
                platform::InputFile in(archive);
                platform::OutputFile out(copy);
                if (!out.copyFrom(in, member_.offset, member_.size) || !out.close())
                    throw FileAccessError(copy, std::nullopt, out.error());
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
    work_ = std::move(dir);
    editor_->setFile(copy);
    return true;
}

bool frmSSH::SaveIntoArchive(const QString& archive) {
    if (busy_)
        return false;
    const std::string original = member_.archive.toStdString();
    const std::string out = archive.toStdString();
    // Without a picture replaced (Save as of the member as it is), the archive as it is.
    const std::string packed =
        work_ ? JoinPath(work_->path().toStdString(), "packed-" + SafeFileName(container_.fileName))
              : std::string();
    BigPackReport report;
    try {
        RunBusy(QStringLiteral("Saving into the archive..."), true, [&](ProgressSink& progress) {
            // The shape file as the packer writes it, then the archive with that one member
            // replaced and the others copied as they are.
            std::vector<BigReplacement> replacements;
            if (!packed.empty()) {
                editor_->save(packed);
                replacements.push_back({static_cast<std::size_t>(member_.index), packed});
            }
            BigPackOptions options;
            options.replace = true;
            report = RepackBIG(original, replacements, out, options, progress);
        });
    } catch (const std::bad_alloc&) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QDir::toNativeSeparators(archive) +
                               QStringLiteral(" was not written: not enough memory"));
        return false;
    } catch (const std::exception& e) {
        if (!packed.empty())
            platform::RemoveFile(packed);
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The archive was not saved.\n") + FromUtf8(e.what()));
        return false;
    }
    if (!packed.empty())
        platform::RemoveFile(packed);
    if (report.cancelled) {
        result_->showResult(QStringLiteral("Not saved: stopped before %1 was written")
                                .arg(QDir::toNativeSeparators(archive)),
                            QString());
        return false;
    }
    // The viewer goes on with the member as written.
    const int current = CurrentSlot();
    try {
        Load_Member(archive, member_.index);
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The archive was saved, but the member cannot be opened "
                                          "again.\n") +
                               FromUtf8(e.what()));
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
