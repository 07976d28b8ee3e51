/*
 * Makes each cell on demand: data() checks row and role, then turns to cellText() for what is
 * shown or to sortKey() for what is compared. Descriptions come through info(), which remembers
 * one row; sorting visits rows in scattered order, so key() keeps a small record for each. These
 * caches belong to the container set last: setContainer() empties them and refreshSlot() drops one
 * row's share. Slots count from 1 and rows from 0, and rowCount() is the bound within which the
 * container is indexed.
 */
#include "SlotListModel.h"

#include <QFont>

#include "support/Bytes.h"

#include <algorithm>

namespace morvane::gui {

namespace {
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

SlotListModel::SlotListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The caches are emptied inside the reset, before views read again. key() notices a change only by
// the number of rows, so a new container with as many slots would otherwise be sorted by the old
// keys.
void SlotListModel::setContainer(const SSHContainer* container) {
    beginResetModel();
    container_ = container;
    changed_.clear();
    infoRow_ = -1;
    FreeMemory(keys_);
    FreeMemory(longNameOf_);
    FreeMemory(longNames_);
    longNameIndex_.clear();
    endResetModel();
}

// Both caches are dropped before the signal, because a view or the sorting proxy may read the row
// while handling it. keys_ is still empty when no sort has needed it.
void SlotListModel::refreshSlot(std::int32_t slot) {
    if (slot < 1 || slot > rowCount())
        return;
    if (infoRow_ == slot - 1)
        infoRow_ = -1;
    if (static_cast<std::size_t>(slot - 1) < keys_.size())
        keys_[static_cast<std::size_t>(slot - 1)].known = false;
    Q_EMIT dataChanged(index(slot - 1, 0), index(slot - 1, ColumnCount - 1));
}

int SlotListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !container_)
        return 0;
    // A row must exist in each table it indexes, so the shortest decides. In the strict layout, 10
    // entries, 8 slots and a count of 9 give 8 rows; a negative count gives none.
    const std::size_t rows = std::min<std::size_t>(
        container_->entries.size(), container_->layout == SSHLayout::Strict
                                        ? container_->slots.size()
                                        : container_->chains.size());
    return static_cast<int>(
        std::min<std::size_t>(rows, static_cast<std::size_t>(std::max(0, container_->count))));
}

int SlotListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const SlotInfo& SlotListModel::info(int row) const {
    if (infoRow_ != row) {
        // Set to no row first, so that if DescribeSlot() throws, info_ is not taken for this row
        // later. The reference returned holds this row only until another is asked for.
        infoRow_ = -1;
        info_ = DescribeSlot(*container_, row + 1);
        infoRow_ = row;
    }
    return info_;
}

const SlotListModel::RowKey& SlotListModel::key(int row) const {
    const auto r = static_cast<std::size_t>(row);
    if (keys_.size() != static_cast<std::size_t>(rowCount()))
        keys_.assign(static_cast<std::size_t>(rowCount()), RowKey{});
    RowKey& k = keys_[r];
    if (k.known)
        return k;
    const SlotInfo& i = info(row);
    k.colours = i.paletteColours;
    k.type = i.hasImage ? i.typeId : 0x100;
    k.mipmaps = static_cast<std::uint8_t>(i.mipmaps);
    std::uint32_t name = 0;
    if (!i.longName.empty()) {
        const QString text = FromUtf8(i.longName);
        if (longNames_.empty())
            longNames_.emplace_back(); // index 0: no long name
        // Equal names share one index: if rows 1 and 5 are both called "sky", longNames_ holds the
        // empty text and "sky", and both rows get 1.
        auto it = longNameIndex_.find(text);
        if (it == longNameIndex_.end()) {
            it = longNameIndex_.insert(text, static_cast<std::uint32_t>(longNames_.size()));
            longNames_.push_back(text);
        }
        name = it.value();
        // Rows keyed before the first long name was seen had none, so 0 is right for them too.
        if (longNameOf_.size() != keys_.size())
            longNameOf_.assign(keys_.size(), 0);
    }
    if (!longNameOf_.empty())
        longNameOf_[r] = name;
    k.known = true;
    return k;
}

QString SlotListModel::cellText(int row, int column) const {
    const auto r = static_cast<std::size_t>(row);
    switch (column) {
    case NumberColumn:
        return QString::number(row + 1);
    case NameColumn:
        return FromUtf8(SlotNameText(container_->entries[r].name));
    case LongNameColumn:
        return FromUtf8(info(row).longName);
    case TypeColumn:
        return info(row).hasImage ? FromUtf8(info(row).pixelType) : QStringLiteral("-");
    case SizeColumn: {
        const auto [width, height] = SlotPictureSize(*container_, row + 1);
        return QStringLiteral("%1 x %2").arg(width).arg(height);
    }
    case ColoursColumn:
        return info(row).paletteColours < 0 ? QStringLiteral("-")
                                            : QString::number(info(row).paletteColours);
    case MipmapsColumn:
        return QString::number(info(row).mipmaps);
    case OffsetColumn:
        return QString::number(container_->entries[r].offset);
    default:
        return {};
    }
}

QVariant SlotListModel::sortKey(int row, int column) const {
    switch (column) {
    case NumberColumn:
        return row + 1;
    case NameColumn:
        return cellText(row, column);
    case LongNameColumn: {
        // Called for its side effect of filling longNameOf_ and longNames_. While no row has had a
        // long name, longNameOf_ is empty and the key is an empty text.
        key(row);
        const auto r = static_cast<std::size_t>(row);
        return r < longNameOf_.size() ? longNames_[longNameOf_[r]] : QString();
    }
    case TypeColumn:
        // Slots without a picture after every type.
        return int(key(row).type);
    case SizeColumn: {
        const auto [width, height] = SlotPictureSize(*container_, row + 1);
        // Area decides and width breaks ties: 64 x 32 and 32 x 64 both start from 2048 * 0x20000,
        // then add 32832 and 32800. Widths from -32768 to 32767 add 0 to 65535, too little to
        // reach the next area.
        return qlonglong(width) * height * 0x20000 + (qlonglong(width) + 0x8000);
    }
    case ColoursColumn:
        return key(row).colours;
    case MipmapsColumn:
        return int(key(row).mipmaps);
    case OffsetColumn:
        return qlonglong(container_->entries[static_cast<std::size_t>(row)].offset);
    default:
        return {};
    }
}

void SlotListModel::setChanged(std::int32_t slot, bool changed) {
    if (changed == changed_.contains(slot))
        return;
    if (changed)
        changed_.insert(slot);
    else
        changed_.remove(slot);
    if (slot >= 1 && slot <= rowCount())
        Q_EMIT dataChanged(index(slot - 1, 0), index(slot - 1, columnCount() - 1));
}

QVariant SlotListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (changed_.contains(index.row() + 1)) {
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        if (role == Qt::ToolTipRole && index.column() == 0)
            return QStringLiteral("Replaced, not saved yet");
    }
    if (role == SortRole)
        return sortKey(index.row(), index.column());
    if (role == SlotRole)
        return index.row() + 1;
    if (role == Qt::TextAlignmentRole)
        return index.column() == NameColumn || index.column() == LongNameColumn ||
                       index.column() == TypeColumn
                   ? QVariant()
                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    QString text = cellText(index.row(), index.column());
    // A zero byte has no glyph. Those that end a short name are left out; one inside a name
    // shows as "\0", as `mrvn list` prints it.
    if (index.column() == NameColumn) {
        while (text.endsWith(QChar(0)))
            text.chop(1);
        // Comes after the trimming, or the ending zeros would already be text and stay. A, zero,
        // B, zero becomes A, zero, B and then "A\0B".
        text.replace(QChar(0), QStringLiteral("\\0"));
    }
    return text;
}

QVariant SlotListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of the Column enum, one text for each; the range check below relies on
    // ColumnCount matching this array.
    static const char* const headers[] = {"#",       "Name",    "Long name", "Type",
                                          "Size",    "Colours", "Mipmaps",   "Offset"};
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(headers[section]);
}

} // namespace morvane::gui
