#pragma once

// The viewer's list as a table over the container: row r is slot r + 1, never sorted.
// Texts are made when a row is painted, so a file of many thousand slots lists at once.

#include "ssh/SHPMod.h"

#include <QAbstractTableModel>
#include <QSet>

namespace morvane::gui {

class SlotListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit SlotListModel(QObject* parent = nullptr);

    // The container must outlive the model's use of it; reset() re-reads its size.
    void setContainer(const SSHContainer* container);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The texts of one row: name as it comes, offset, width and height in signed decimal,
    // the pixel type. The
    // list leaves out the zero bytes that end a name and shows others as "\0".
    QString cellText(int row, int column) const;

    // A slot whose picture is replaced and not saved yet: its row is shown in bold, with a
    // tooltip that says so.
    void setChanged(std::int32_t slot, bool changed);
    bool isChanged(std::int32_t slot) const { return changed_.contains(slot); }

  private:
    QSet<std::int32_t> changed_;
    const SSHContainer* container_ = nullptr;
};

} // namespace morvane::gui
