#include "FileDialog.h"

#include "support/FileOps.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace morvane::gui {

namespace {
FileDialog::Answerer& CurrentAnswerer() {
    static FileDialog::Answerer answerer;
    return answerer;
}
} // namespace

void FileDialog::setAnswerer(Answerer answerer) {
    CurrentAnswerer() = std::move(answerer);
}

QString ChosenFolder(const QString& path) {
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (info.isDir())
        return QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()));
    // A placeholder, a file that is there or a name with an extension (a save prompt adds its
    // own) stands for the folder it is in; any other name is a folder still to be made.
    const QString name = info.fileName();
    const bool placeholder = QFileInfo(name).completeBaseName().compare(
                                 QStringLiteral("[SELECT FOLDER]"), Qt::CaseInsensitive) == 0 ||
                             QFileInfo(name).completeBaseName().compare(
                                 QStringLiteral("select folder"), Qt::CaseInsensitive) == 0;
    if (placeholder || info.exists() || !info.suffix().isEmpty() || name.isEmpty()) {
        const std::string folder = GetFolderPart(path.toStdString());
        return QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
    }
    return QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()));
}

QString MakeFolder(const QString& folder, QStringList* made) {
    if (folder.isEmpty())
        return {};
    std::error_code ec;
    const std::filesystem::path native = std::filesystem::u8path(folder.toStdString());
    if (std::filesystem::is_directory(native, ec))
        return {};
    // The folders that are missing, deepest first.
    QStringList missing;
    for (std::filesystem::path p = native; !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path()) {
        const std::u8string name = p.u8string();
        missing << QString::fromUtf8(reinterpret_cast<const char*>(name.data()),
                                     static_cast<qsizetype>(name.size()));
        if (p == p.parent_path())
            break;
    }
    std::filesystem::create_directories(native, ec);
    if (ec)
        return QDir::toNativeSeparators(folder) + QStringLiteral(": cannot create the folder: ") +
               QString::fromStdString(ec.message());
    if (!std::filesystem::is_directory(native, ec))
        return QDir::toNativeSeparators(folder) + QStringLiteral(": not a folder");
    if (made)
        *made << missing;
    return {};
}

void RemoveMadeFolders(const QStringList& made) {
    for (const QString& folder : made) {
        std::error_code ec;
        // Only an empty folder goes; one that holds anything stays, and so do those above it.
        if (!std::filesystem::remove(std::filesystem::u8path(folder.toStdString()), ec) || ec)
            break;
    }
}

bool FileDialog::showOpen(QWidget* parent) {
    return run(Mode::Open, parent);
}

bool FileDialog::showSave(QWidget* parent) {
    return run(Mode::Save, parent);
}

bool FileDialog::showOpenMany(QWidget* parent) {
    return run(Mode::Open, parent, true);
}

bool FileDialog::run(Mode mode, QWidget* parent, bool multiple) {
    Request request{mode, title_, fileName_, filter_, defaultExtension_, directory_, multiple};
    std::optional<QStringList> chosen = ask(request, parent);
    if (chosen)
        chosen->removeAll(QString());
    if (!chosen || chosen->isEmpty()) {
        if (cancelError_)
            throw DialogCancelled();
        return false;
    }
    chosenPath_ = QDir::toNativeSeparators(chosen->constFirst());
    fileNames_.clear();
    for (QString path : std::as_const(*chosen)) {
        if (!defaultExtension_.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += '.' + defaultExtension_;
        fileNames_ << QDir::toNativeSeparators(path);
    }
    fileName_ = fileNames_.constFirst();
    directory_ = QFileInfo(QDir::fromNativeSeparators(fileName_)).absolutePath();
    return true;
}

std::optional<QStringList> FileDialog::ask(const Request& request, QWidget* parent) const {
    if (CurrentAnswerer()) {
        const std::optional<QString> answer = CurrentAnswerer()(request);
        if (!answer)
            return std::nullopt;
        if (request.multiple)
            return answer->split('\n');
        return QStringList{*answer};
    }

    QFileDialog dialog(parent, request.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Nothing warns about an existing file: the folder prompts confirm a placeholder name,
    // and every output replaces what was there.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(request.mode == Mode::Save ? QFileDialog::AcceptSave
                                                    : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.mode == Mode::Save ? QFileDialog::AnyFile
                       : request.multiple         ? QFileDialog::ExistingFiles
                                                  : QFileDialog::ExistingFile);
    if (!request.filter.isEmpty())
        dialog.setNameFilter(request.filter);
    // The default extension is added by run(), which also keeps the name as it was chosen.

    // A file name with a folder in front opens in that folder.
    QFileInfo start(request.fileName);
    QString folder = request.directory;
    QString name = request.fileName;
    if (!request.fileName.isEmpty() && request.fileName.contains(QDir::separator()) &&
        start.absoluteDir().exists()) {
        folder = start.absolutePath();
        name = start.fileName();
    }
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (!name.isEmpty())
        dialog.selectFile(name);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    if (request.multiple)
        return dialog.selectedFiles();
    return QStringList{dialog.selectedFiles().constFirst()};
}

} // namespace morvane::gui
