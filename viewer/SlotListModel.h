#pragma once

// The viewer's list as a table over the container: row r is slot r + 1. Its columns are what
// `mrvn list` tells of a slot: number, name, long name (the 0x70 record), pixel type, width x
// height, palette colours, mipmaps and offset. Texts are made when a row is painted, so a file
// of many thousand slots lists at once; what a slot's records say is kept once it has been
// asked for. The view sorts through a proxy (SortRole gives each column's order); the model
// itself is never reordered.

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"

#include <QAbstractTableModel>
#include <QSet>

#include <optional>
#include <vector>

namespace morvane::gui {

class SlotListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        NumberColumn,
        NameColumn,
        LongNameColumn,
        TypeColumn,
        SizeColumn,
        ColoursColumn,
        MipmapsColumn,
        OffsetColumn,
        ColumnCount
    };
    // What a column sorts by: numbers as numbers (width x height by area, then width), names
    // as text, the type by its record id.
    static constexpr int SortRole = Qt::UserRole + 1;
    // The slot number (1-based) of a row, in every column.
    static constexpr int SlotRole = Qt::UserRole + 2;

    explicit SlotListModel(QObject* parent = nullptr);

    // The container must outlive the model's use of it; reset() re-reads its size.
    void setContainer(const SSHContainer* container);
    // After a slot's records have changed: its row is read again.
    void refreshSlot(std::int32_t slot);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The texts of one row: the slot number, the name as it comes, the long name, the pixel
    // type ("-" without a picture), "W x H" in signed decimal, the palette colours ("-"
    // without a palette), the mipmaps and the offset. The list leaves out the zero bytes that
    // end a name and shows others as "\0".
    QString cellText(int row, int column) const;

    // A slot whose picture is replaced and not saved yet: its row is shown in bold, with a
    // tooltip that says so.
    void setChanged(std::int32_t slot, bool changed);
    bool isChanged(std::int32_t slot) const { return changed_.contains(slot); }

  private:
    QSet<std::int32_t> changed_;
    const SlotInfo& info(int row) const;
    QVariant sortKey(int row, int column) const;

    const SSHContainer* container_ = nullptr;
    mutable std::vector<std::optional<SlotInfo>> infos_;
};

} // namespace morvane::gui
