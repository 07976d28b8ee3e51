#include "SlotListModel.h"

#include "ssh/SSHFile.h"

#include <QFont>

#include <algorithm>

namespace morvane::gui {

SlotListModel::SlotListModel(QObject* parent) : QAbstractTableModel(parent) {}

void SlotListModel::setContainer(const SSHContainer* container) {
    beginResetModel();
    container_ = container;
    changed_.clear();
    endResetModel();
}

int SlotListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !container_)
        return 0;
    const std::size_t rows = std::min<std::size_t>(
        container_->entries.size(), container_->layout == SSHLayout::Strict
                                        ? container_->slots.size()
                                        : container_->chains.size());
    return static_cast<int>(
        std::min<std::size_t>(rows, static_cast<std::size_t>(std::max(0, container_->count))));
}

int SlotListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 5;
}

QString SlotListModel::cellText(int row, int column) const {
    const auto r = static_cast<std::size_t>(row);
    switch (column) {
    case 0: {
        const std::string name = SlotNameText(container_->entries[r].name);
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    case 1:
        return QString::number(container_->entries[r].offset);
    case 2:
        return QString::number(SlotPictureSize(*container_, row + 1).first);
    case 3:
        return QString::number(SlotPictureSize(*container_, row + 1).second);
    case 4: {
        const SlotInfo info = DescribeSlot(*container_, row + 1);
        return info.hasImage ? QString::fromStdString(info.pixelType) : QStringLiteral("-");
    }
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
    if (index.isValid() && changed_.contains(index.row() + 1)) {
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        if (role == Qt::ToolTipRole && index.column() == 0)
            return QStringLiteral("Replaced, not saved yet");
    }
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() ||
        index.row() >= rowCount())
        return {};
    QString text = cellText(index.row(), index.column());
    // A zero byte has no glyph. Those that end a short name are left out; one inside a name
    // shows as "\0", as `mrvn list` prints it.
    if (index.column() == 0) {
        while (text.endsWith(QChar(0)))
            text.chop(1);
        text.replace(QChar(0), QStringLiteral("\\0"));
    }
    return text;
}

QVariant SlotListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const headers[] = {"Name", "Offset", "Width", "Height", "Type"};
    if (section < 0 || section >= 5)
        return {};
    return QString::fromLatin1(headers[section]);
}

} // namespace morvane::gui
