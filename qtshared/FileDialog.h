#pragma once

// The program's open/save file dialog. One object keeps its title, file name, filter and
// default extension between shows, so a setting that one command makes is still there for
// the next command that shows the same object. The dialog itself is Qt's own (not the
// platform's native one).
//
// Tests answer the dialog through setAnswerer: the answerer receives everything the dialog
// would show and returns the chosen path, or nothing for Cancel; for a prompt of several
// files, the chosen paths one per line.

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

class QWidget;

namespace morvane::gui {

// Thrown by a dialog set up with setCancelError(true) when the user cancels it.
class DialogCancelled : public std::runtime_error {
  public:
    DialogCancelled() : std::runtime_error("Cancel was selected.") {}
};

class FileDialog {
  public:
    enum class Mode { Open, Save };

    // What the dialog shows when it opens.
    struct Request {
        Mode mode = Mode::Open;
        QString title;
        QString fileName;
        QString filter;
        QString defaultExtension;
        QString directory;
        // An open prompt that takes several files at once.
        bool multiple = false;
    };
    using Answerer = std::function<std::optional<QString>(const Request&)>;

    // Replaces the real dialog for every FileDialog object until it is reset with {}.
    static void setAnswerer(Answerer answerer);

    const QString& title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    // The chosen path after an accepted show; otherwise what was set.
    const QString& fileName() const { return fileName_; }
    // The path as the user chose it in the last accepted show, before the default extension
    // was added (a folder name typed into a folder prompt).
    const QString& chosenPath() const { return chosenPath_; }
    void setFileName(const QString& fileName) { fileName_ = fileName; }
    // A name pattern such as "*.raw"; empty shows every file.
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter) { filter_ = filter; }
    // Added (after a dot) to a chosen name that has no extension.
    const QString& defaultExtension() const { return defaultExtension_; }
    void setDefaultExtension(const QString& ext) { defaultExtension_ = ext; }
    // The folder the dialog opens in when the file name has none; an accepted show sets it
    // to the chosen file's folder.
    const QString& directory() const { return directory_; }
    // Kept as Qt keeps paths, with "/" on every system, whichever separators it came with.
    void setDirectory(const QString& folder) { directory_ = QDir::fromNativeSeparators(folder); }
    // When set, Cancel throws DialogCancelled; otherwise Cancel just returns false.
    void setCancelError(bool on) { cancelError_ = on; }

    // Show the dialog, modal to parent. True when the user chose a file; then fileName()
    // holds it. On Cancel the file name stays as it was.
    bool showOpen(QWidget* parent);
    bool showSave(QWidget* parent);
    // An open prompt where several files can be chosen; fileNames() holds them, in the order
    // chosen, and fileName() the first.
    bool showOpenMany(QWidget* parent);
    const QStringList& fileNames() const { return fileNames_; }

  private:
    bool run(Mode mode, QWidget* parent, bool multiple = false);
    std::optional<QStringList> ask(const Request& request, QWidget* parent) const;

    QString title_;
    QString fileName_;
    QStringList fileNames_;
    QString chosenPath_;
    QString filter_;
    QString defaultExtension_;
    QString directory_;
    bool cancelError_ = false;
};

// The folder that a path typed or chosen in a folder prompt stands for: an existing folder is
// that folder; a placeholder name ("[SELECT FOLDER]", "select folder", with or without an
// extension), an existing file or any name with an extension stands for the folder it is in;
// any other name is a folder that is not there yet (MakeFolder makes it).
QString ChosenFolder(const QString& path);

// Makes folder and the folders above it where they are missing, as mrvn -o does. Returns
// what went wrong, naming the folder, or nothing when the folder is there; made, when given,
// receives the folders it made, deepest first.
QString MakeFolder(const QString& folder, QStringList* made = nullptr);
// Removes the folders MakeFolder made, deepest first, as far as they are empty.
void RemoveMadeFolders(const QStringList& made);

} // namespace morvane::gui
