#pragma once

// The window of one BIG archive: its members (name, size, offset, and what each holds, told
// from its first bytes), sorted by a click on a column, found by typing a name. Activating a
// member (double click, Enter) asks for it to be opened (memberActivated): a shape file in a
// viewer read straight from the archive, an archive inside it in a window of its own. The
// window's size and column widths are remembered for the next one.

#include "BigMembers.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QSortFilterProxyModel;
class QTreeView;

namespace morvane::gui {

// A member's name as stored, as text: UTF-8 where it is that, otherwise one character a byte.
QString MemberNameText(const std::string& name);

// The members of a listing, one row each in directory order.
class BigMemberModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn, SizeColumn, OffsetColumn, TypeColumn, ColumnCount };
    // What the columns sort by: the number for sizes and offsets, the text otherwise.
    static constexpr int SortRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    void setListing(const ArchiveListing* listing);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    const ArchiveListing* listing_ = nullptr;
    // Each member's type as its place among the archive's distinct types in text order: a
    // sort by type compares numbers, not a text made for each comparison.
    std::vector<std::uint32_t> typeRank_;
};

class BigArchiveWindow : public QWidget {
    Q_OBJECT
  public:
    explicit BigArchiveWindow(QWidget* owner);

    // Reads the archive's directory (failures are thrown, and the window keeps what it had).
    // With a chain: the archive that member chain[0] of the file holds, or member chain[1] of
    // that one, and so on (MemberSource), read in place.
    void Load(const QString& path, const QList<int>& chain = {});
    // Reads it again after it was written, keeping the current member.
    void Reload();

    // The archive file, and the chain of members down to the archive shown (empty for the
    // file's own).
    const QString& archivePath() const { return path_; }
    const QList<int>& chain() const { return chain_; }
    const ArchiveListing& listing() const { return listing_; }
    QTreeView* list() const { return lv_; }
    BigMemberModel* memberModel() const { return model_; }
    QSortFilterProxyModel* sortedModel() const { return sorted_; }
    QLabel* countPanel() const { return countPanel_; }
    // The member (0-based in the directory) of a row of the list; -1 for none.
    int MemberOf(const QModelIndex& viewIndex) const;
    // The row of a member in the list.
    QModelIndex IndexOfMember(int member) const;
    // Asks for the member to be opened, as a double click on it does; a member that holds no
    // shape file nor archive is told in a box.
    void ActivateMember(int member);

    // Where the window goes when it is first shown, for a frame of the given size.
    void setPlacement(std::function<QPoint(const QSize&)> placement);
    int cascadeIndex = 0;

    static constexpr QSize kMinimumSize{360, 240};

  Q_SIGNALS:
    // chain: the members from the archive file down to the one activated.
    void memberActivated(const QString& archive, const QList<int>& chain, bool isArchive);
    void filesDropped(const QStringList& paths);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void RememberLayout() const;

    QString path_;
    QList<int> chain_;
    ArchiveListing listing_;
    BigMemberModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    QTreeView* lv_ = nullptr;
    QLabel* countPanel_ = nullptr;
    std::function<QPoint(const QSize&)> placement_;
    bool placed_ = false;
};

} // namespace morvane::gui
