#pragma once

// The viewer's list as a table over the container: row r is slot r + 1. Its columns are what
// `mrvn list` tells of a slot: number, name, long name (the 0x70 record), pixel type, width x
// height, palette colours, mipmaps and offset. Texts are made when a row is painted, so a file
// of millions of slots lists at once and costs no text of its own for a row; of what a slot's
// records say only what sorting needs is kept, in 8 bytes a row once the list is sorted by such
// a column (long names apart, each distinct one once). The view sorts through a proxy
// (SortRole gives each column's order); the model itself is never reordered.

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>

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
    // What sorting by type, colours, mipmaps and long name needs of a row, made from its
    // SlotInfo the first time it is asked for.
    struct RowKey {
        std::int32_t colours = -1;
        std::uint16_t type = 0; // the picture record's id, 0x100 without a picture
        std::uint8_t mipmaps = 0;
        bool known = false;
    };

    QSet<std::int32_t> changed_;
    const SlotInfo& info(int row) const;
    const RowKey& key(int row) const;
    QVariant sortKey(int row, int column) const;

    const SSHContainer* container_ = nullptr;
    // The last row described: the cells of one row are painted one after the other.
    mutable int infoRow_ = -1;
    mutable SlotInfo info_;
    // Made when the list is first sorted by a column that needs them.
    mutable std::vector<RowKey> keys_;
    // The long name of each row, as an index into longNames_ (0: none); empty until a row
    // with a long name is seen.
    mutable std::vector<std::uint32_t> longNameOf_;
    mutable std::vector<QString> longNames_;
    mutable QHash<QString, std::uint32_t> longNameIndex_;
};

} // namespace morvane::gui
