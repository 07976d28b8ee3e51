#pragma once

// The edits of one open file: pictures that replace slots' pictures, each encoded into its
// slot's own type by the packer (the same core as `mrvn pack`), and saving through it. The
// file's manifest is made in memory when the first picture is replaced; the replaced
// pictures are given to the packer from memory. Replacements are steps on an undo stack.
//
// encode() and save() may run on a worker thread while the window waits; everything else
// belongs to the thread that owns the editor.

#include "ssh/Pack.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QUndoStack;

namespace morvane::gui {

class SlotEditor : public QObject {
    Q_OBJECT
  public:
    explicit SlotEditor(QObject* parent = nullptr);
    ~SlotEditor() override;

    // A slot's picture replaced: the picture given and what the packer made of it.
    struct Replacement {
        DecodedImage picture;
        QString from;       // the file it was read from
        ChangedSlot result; // its line, its PSNR and the picture as it reads back
    };

    // The file edited; forgets every replacement and the undo steps.
    void setFile(const std::string& path);
    const std::string& file() const { return file_; }

    // The picture encoded into slot `number`'s type with the other replacements in place, as
    // the packer writes it, with nothing written. Throws what the packer throws (a picture
    // that the slot's type cannot take, a file changed since it was opened), and PackError
    // for a slot without a picture that can be replaced.
    Replacement encode(std::int32_t number, DecodedImage picture, const QString& from);
    // Puts an encoded replacement in place as one undo step.
    void commit(std::int32_t number, Replacement replacement);

    // The replacement that slot `number` shows now; null when it holds its stored picture.
    const Replacement* replaced(std::int32_t number) const;
    bool modified() const;
    QUndoStack* undoStack() const { return undo_; }

    // Writes the file with the replacements to `out` through the packer (atomically; an
    // existing file is replaced). The editor stays as it is; the caller opens the file saved.
    PackResult save(const std::string& out);

  Q_SIGNALS:
    // A slot's replacement came, went or changed (also by undo and redo).
    void slotChanged(std::int32_t number);
    void modifiedChanged(bool modified);

  private:
    class Step;
    const Manifest& manifest();
    // The slot of the manifest that entry `number` names; throws PackError when none holds a
    // picture.
    std::size_t pictureSlot(std::int32_t number);
    void put(std::size_t slot, const std::optional<Replacement>& replacement);
    PackResult pack(const std::string& out, const PackOptions& options,
                    const std::map<std::size_t, const DecodedImage*>& pictures);

    std::string file_;
    std::optional<Manifest> manifest_;
    std::map<std::size_t, Replacement> replaced_; // by the manifest's slot
    QUndoStack* undo_ = nullptr;
};

} // namespace morvane::gui
