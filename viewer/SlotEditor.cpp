#include "SlotEditor.h"

#include "support/FileOps.h"

#include <QUndoCommand>
#include <QUndoStack>

namespace morvane::gui {

// One replacement as an undo step: the slot's replacement before and after.
class SlotEditor::Step final : public QUndoCommand {
  public:
    Step(SlotEditor& editor, std::int32_t number, std::size_t slot,
         std::optional<Replacement> before, Replacement after)
        : editor_(editor), slot_(slot), before_(std::move(before)), after_(std::move(after)) {
        setText(QStringLiteral("Replace slot %1").arg(number));
    }
    void redo() override { editor_.put(slot_, after_); }
    void undo() override { editor_.put(slot_, before_); }

  private:
    SlotEditor& editor_;
    std::size_t slot_;
    std::optional<Replacement> before_;
    std::optional<Replacement> after_;
};

SlotEditor::SlotEditor(QObject* parent) : QObject(parent), undo_(new QUndoStack(this)) {
    connect(undo_, &QUndoStack::cleanChanged, this,
            [this](bool clean) { Q_EMIT modifiedChanged(!clean); });
}

SlotEditor::~SlotEditor() {
    // The steps refer to the editor: they go first, and what the stack says as it empties
    // reaches no one (the window that listens is being taken apart).
    blockSignals(true);
    undo_->disconnect(this);
    delete undo_;
}

void SlotEditor::setFile(const std::string& path) {
    std::vector<std::int32_t> shown;
    if (manifest_)
        for (std::size_t k = 0; k < manifest_->entries.size(); ++k)
            if (replaced_.count(static_cast<std::size_t>(manifest_->entries[k].slot)))
                shown.push_back(static_cast<std::int32_t>(k + 1));
    const bool wasModified = modified();
    undo_->clear();
    replaced_.clear();
    manifest_.reset();
    file_ = path;
    for (const std::int32_t number : shown)
        Q_EMIT slotChanged(number);
    if (wasModified)
        Q_EMIT modifiedChanged(false);
}

const Manifest& SlotEditor::manifest() {
    if (!manifest_)
        manifest_ = ManifestInMemory(file_);
    return *manifest_;
}

std::size_t SlotEditor::pictureSlot(std::int32_t number) {
    const Manifest& m = manifest();
    if (number < 1 || static_cast<std::size_t>(number) > m.entries.size())
        throw PackError(file_, std::nullopt, "there is no slot " + std::to_string(number));
    const int slot = m.entries[static_cast<std::size_t>(number - 1)].slot;
    if (slot < 0 || !m.slots[static_cast<std::size_t>(slot)].picture)
        throw PackError(file_, std::nullopt,
                        "slot " + std::to_string(number) +
                            " holds no picture that can be replaced (none, or one that is "
                            "kept as stored because it cannot be decoded)");
    return static_cast<std::size_t>(slot);
}

PackResult SlotEditor::pack(const std::string& out, const PackOptions& options,
                            const std::map<std::size_t, const DecodedImage*>& pictures) {
    // Messages about a picture name the file it came from.
    Manifest m = manifest();
    for (const auto& [slot, r] : replaced_)
        m.slots[slot].picture->file = GetFilePart(r.from.toStdString());
    return PackManifest(
        m,
        [&](std::size_t slot) -> std::optional<DecodedImage> {
            const auto it = pictures.find(slot);
            if (it == pictures.end())
                return std::nullopt;
            return *it->second;
        },
        out, options);
}

SlotEditor::Replacement SlotEditor::encode(std::int32_t number, DecodedImage picture,
                                           const QString& from) {
    const std::size_t slot = pictureSlot(number);
    // Only the slot asked for: the others' replacements were encoded when they were made,
    // and each slot's record is encoded on its own.
    const std::map<std::size_t, const DecodedImage*> pictures{{slot, &picture}};
    PackOptions options;
    options.dryRun = true;
    // The read-back as the picture window shows it, stored values and levels with it.
    options.readBackSlots = true;
    // The pixels read back are those of the content: a compressed file is not compressed
    // for them.
    options.compression = PackCompression::None;
    PackResult result = pack(file_, options, pictures);
    Replacement r;
    r.from = from;
    if (result.changed.empty()) {
        // The slot's own picture again: it reads back as it is stored.
        r.result.number = number;
        r.result.readBack = picture;
        r.result.line = "unchanged";
    } else {
        r.result = std::move(result.changed.front());
    }
    r.picture = std::move(picture);
    return r;
}

void SlotEditor::commit(std::int32_t number, Replacement replacement) {
    const std::size_t slot = pictureSlot(number);
    std::optional<Replacement> before;
    if (const auto it = replaced_.find(slot); it != replaced_.end())
        before = it->second;
    undo_->push(new Step(*this, number, slot, std::move(before), std::move(replacement)));
}

void SlotEditor::put(std::size_t slot, const std::optional<Replacement>& replacement) {
    if (replacement)
        replaced_[slot] = *replacement;
    else
        replaced_.erase(slot);
    for (std::size_t k = 0; k < manifest_->entries.size(); ++k)
        if (manifest_->entries[k].slot == static_cast<int>(slot))
            Q_EMIT slotChanged(static_cast<std::int32_t>(k + 1));
}

const SlotEditor::Replacement* SlotEditor::replaced(std::int32_t number) const {
    if (!manifest_ || number < 1 || static_cast<std::size_t>(number) > manifest_->entries.size())
        return nullptr;
    const int slot = manifest_->entries[static_cast<std::size_t>(number - 1)].slot;
    const auto it = replaced_.find(static_cast<std::size_t>(slot));
    return it == replaced_.end() ? nullptr : &it->second;
}

bool SlotEditor::modified() const {
    return !undo_->isClean();
}

PackResult SlotEditor::save(const std::string& out) {
    std::map<std::size_t, const DecodedImage*> pictures;
    for (const auto& [slot, r] : replaced_)
        pictures.emplace(slot, &r.picture);
    PackOptions options;
    options.force = true;
    return pack(out, options, pictures);
}

} // namespace morvane::gui
