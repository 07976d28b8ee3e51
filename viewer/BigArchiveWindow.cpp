/*
 * Shows the members of one archive as a sortable list and passes on, by signal, the member the
 * user activates or the files dropped on the window. Load reads the archive into listing_, which
 * the window owns and the model only points at; the view sees that model through a sorting proxy,
 * so a view row is not a member number until MemberOf has mapped it. An archive inside another is
 * reached by the file path plus a chain of member numbers. Window size and column widths come from
 * the settings at construction and go back on close.
 */
#include "BigArchiveWindow.h"

#include "qtshared/AppSettings.h"
#include "qtshared/MessageBoxes.h"
#include "qtshared/QtText.h"
#include "qtshared/WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace morvane::gui {

namespace {

constexpr QSize kFirstSize{620, 420};
// In the model's column order; used when the saved widths do not number exactly one per column.
constexpr int kColumnWidths[BigMemberModel::ColumnCount] = {200, 80, 96, 220};

// The list: typing finds a member by its name, whichever column was clicked last.
class MemberTreeView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    // Qt matches typed text against the column of the current index, so the current index is first
    // moved to the name column of the same row, or of the first row when there is none.
    void keyboardSearch(const QString& search) override {
        if (model() && model()->rowCount() > 0) {
            const QModelIndex current = currentIndex();
            const QModelIndex inName = (current.isValid() ? current : model()->index(0, 0))
                                           .siblingAtColumn(BigMemberModel::NameColumn);
            // NoUpdate moves the current index without touching the selection.
            if (inName != current)
                selectionModel()->setCurrentIndex(inName, QItemSelectionModel::NoUpdate);
        }
        QTreeView::keyboardSearch(search);
    }
};

} // namespace

// Names are raw bytes. Valid UTF-8 is decoded as such; otherwise each byte becomes one Latin-1
// character, so a lone byte E9 shows as é instead of a replacement mark.
QString MemberNameText(const std::string& name) {
    if (QUtf8StringView(name).isValidUtf8())
        return QString::fromUtf8(name);
    return QString::fromLatin1(name);
}

// Keeps the pointer without copying, so the listing must live as long as the model uses it, and
// this must be called again when its contents change. Null empties the list.
void BigMemberModel::setListing(const ArchiveListing* listing) {
    beginResetModel();
    listing_ = listing;
    typeRank_.clear();
    if (listing_) {
        // Types are put in order once here, so sorting by type later compares integers instead of
        // strings.
        std::map<std::string, std::uint32_t> ranks;
        for (const ListedMember& m : listing_->members)
            ranks.emplace(m.type, 0);
        std::vector<QString> types;
        for (const auto& [type, rank] : ranks)
            types.push_back(QString::fromStdString(type));
        std::sort(types.begin(), types.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        // A rank is the type's place in the sorted list: types b, A and c get 1, 0 and 2.
        for (std::size_t k = 0; k < types.size(); ++k)
            ranks[types[k].toStdString()] = static_cast<std::uint32_t>(k);
        typeRank_.reserve(listing_->members.size());
        for (const ListedMember& m : listing_->members)
            typeRank_.push_back(ranks[m.type]);
    }
    endResetModel();
}

int BigMemberModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !listing_ ? 0 : static_cast<int>(listing_->members.size());
}

int BigMemberModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// SortRole returns raw values where DisplayRole returns text: as numbers 9 sorts before 10, as
// text it would come after.
QVariant BigMemberModel::data(const QModelIndex& index, int role) const {
    if (!listing_ || !index.isValid() || index.row() >= rowCount())
        return {};
    const ListedMember& m = listing_->members[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == SortRole) {
        switch (index.column()) {
        case NameColumn:
            return MemberNameText(m.name);
        case SizeColumn:
            if (role == SortRole)
                return static_cast<qulonglong>(m.size);
            return QLocale::c().toString(static_cast<qulonglong>(m.size));
        case OffsetColumn:
            if (role == SortRole)
                return static_cast<qulonglong>(m.offset);
            // At least eight hex digits, zero filled: 4660 shows as 0x00001234. Longer values are
            // not cut.
            return QStringLiteral("0x%1").arg(m.offset, 8, 16, QLatin1Char('0'));
        case TypeColumn:
            if (role == SortRole)
                return typeRank_[static_cast<std::size_t>(index.row())];
            return QString::fromStdString(m.type);
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole && (index.column() == SizeColumn || index.column() == OffsetColumn))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == NameColumn)
        return MemberNameText(m.name);
    return {};
}

QVariant BigMemberModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const headers[ColumnCount] = {"Name", "Size", "Offset", "Type"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(headers[section])
                                                 : QVariant();
}

BigArchiveWindow::BigArchiveWindow(QWidget* owner)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("BigArchiveWindow");
    StartOwnedWindow(*this, owner, kMinimumSize, ArchiveWindowSize(), kFirstSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    model_ = new BigMemberModel(this);
    sorted_ = new QSortFilterProxyModel(this);
    // The proxy compares the raw sort values; the case setting matters for names, the only column
    // whose sort value is text.
    sorted_->setSortRole(BigMemberModel::SortRole);
    sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted_->setSourceModel(model_);
    lv_ = new MemberTreeView(this);
    lv_->setObjectName("members");
    lv_->setRootIsDecorated(false);
    lv_->setItemsExpandable(false);
    lv_->setUniformRowHeights(true);
    lv_->setAllColumnsShowFocus(true);
    lv_->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_->setSortingEnabled(true);
    lv_->setModel(sorted_);
    // Directory order until a column is clicked.
    lv_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Column -1 puts the proxy back in source order. This comes after setSortingEnabled, which
    // itself sorts by the header's current indicator.
    sorted_->sort(-1);
    const QList<int> widths = ArchiveColumnWidths();
    for (int c = 0; c < BigMemberModel::ColumnCount; ++c)
        lv_->setColumnWidth(c, widths.size() == BigMemberModel::ColumnCount ? widths[c]
                                                                            : kColumnWidths[c]);
    layout->addWidget(lv_, 1);
    connect(lv_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { ActivateMember(MemberOf(index)); });

    auto* sb = new QStatusBar(this);
    sb->setObjectName("sb");
    sb->setSizeGripEnabled(true);
    countPanel_ = new QLabel(sb);
    countPanel_->setObjectName("countPanel");
    sb->addWidget(countPanel_, 1);
    layout->addWidget(sb);

    auto* close = new QAction(QStringLiteral("&Close"), this);
    close->setObjectName("actClose");
    QList<QKeySequence> closeKeys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    // The platform's own close keys may include Ctrl+W, so a key already in the list is not added
    // twice.
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(key))
            closeKeys << key;
    close->setShortcuts(closeKeys);
    // The action sits in no menu, so its shortcuts work only because it is added to the window.
    addAction(close);
    connect(close, &QAction::triggered, this, &QWidget::close);

    // Default position, the top left of the usable area, unless setPlacement replaces it before
    // the first show.
    placement_ = [this](const QSize& size) {
        const QRect area = UsableArea(this);
        return KeepInside(QPoint(area.left(), area.top()), size, area);
    };
}

// Read failures are thrown. An empty chain means the file itself; otherwise each number picks a
// member one level deeper. Everything is read into a local listing first, so a failed read leaves
// the present list as it was.
void BigArchiveWindow::Load(const QString& path, const QList<int>& chain) {
    const std::string file = path.toStdString();
    ArchiveListing fresh;
    std::vector<std::string> names;
    if (chain.isEmpty()) {
        fresh = ListArchive(file);
    } else {
        MemberSource inner(file, std::vector<int>(chain.begin(), chain.end()));
        fresh = ListArchive(inner.bytes());
    }
    // Taken before path_ and chain_ are overwritten and before the model reset drops the current
    // index. It is a member number, not a view row, so it holds under any sort order; another
    // archive gives -1.
    const int current = path == path_ && chain == chain_ ? MemberOf(lv_->currentIndex()) : -1;
    listing_ = std::move(fresh);
    path_ = path;
    chain_ = chain;
    model_->setListing(&listing_);
    // The title is the path followed by whatever listing_.path has beyond the file's own length in
    // bytes. The min keeps substr from throwing when listing_.path is shorter.
    setWindowTitle(QDir::toNativeSeparators(path) +
                   FromUtf8(listing_.path.substr(std::min(listing_.path.size(), file.size()))));
    const auto count = listing_.members.size();
    countPanel_->setText(QStringLiteral("%1 %2 in %3, %4 bytes")
                             .arg(count)
                             .arg(count == 1 ? QStringLiteral("member") : QStringLiteral("members"))
                             .arg(QString::fromStdString(listing_.magic))
                             .arg(QLocale::c().toString(static_cast<qulonglong>(listing_.fileSize))));
    // Falls back to member 0 when nothing was current or the archive shrank: member 7 of a list
    // now 5 long becomes 0.
    const int keep = current >= 0 && static_cast<std::size_t>(current) < count ? current : 0;
    if (count > 0)
        lv_->selectionModel()->setCurrentIndex(IndexOfMember(keep),
                                               QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
}

void BigArchiveWindow::Reload() {
    try {
        Load(path_, chain_);
    } catch (const std::exception& e) {
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("The archive cannot be read again.\n") +
                               FromUtf8(e.what()));
    }
}

// Takes an index of the proxy or of the model itself and returns the position in listing_.members,
// or -1 for an invalid index.
int BigArchiveWindow::MemberOf(const QModelIndex& viewIndex) const {
    if (!viewIndex.isValid())
        return -1;
    const QModelIndex source =
        viewIndex.model() == sorted_ ? sorted_->mapToSource(viewIndex) : viewIndex;
    return source.isValid() ? source.row() : -1;
}

QModelIndex BigArchiveWindow::IndexOfMember(int member) const {
    return sorted_->mapFromSource(model_->index(member, 0));
}

// The -1 that MemberOf gives for no member is accepted and ignored.
void BigArchiveWindow::ActivateMember(int member) {
    if (member < 0 || static_cast<std::size_t>(member) >= listing_.members.size())
        return;
    const ListedMember& m = listing_.members[static_cast<std::size_t>(member)];
    if (!OpensAsShape(m.kind) && m.kind != MemberKind::Archive) {
        MessageBoxes::show(this, MessageIcon::Information,
                           QStringLiteral("%1 holds no shape file (%2): there is nothing to show.")
                               .arg(MemberNameText(m.name), QString::fromStdString(m.type)));
        return;
    }
    // The member is appended to a copy of the chain: member 1 in the archive at chain {3} is sent
    // as {3, 1}. The last argument tells an archive from a shape file.
    Q_EMIT memberActivated(path_, QList<int>(chain_) << member, m.kind == MemberKind::Archive);
}

void BigArchiveWindow::setPlacement(std::function<QPoint(const QSize&)> placement) {
    placement_ = std::move(placement);
}

void BigArchiveWindow::RememberLayout() const {
    SetArchiveWindowSize(size());
    QList<int> widths;
    for (int c = 0; c < BigMemberModel::ColumnCount; ++c)
        widths << lv_->columnWidth(c);
    SetArchiveColumnWidths(widths);
}

// Only the first show with a placement set sizes and places the window; later shows leave it where
// the user put it.
void BigArchiveWindow::showEvent(QShowEvent* event) {
    if (!placed_ && placement_) {
        placed_ = true;
        const QRect area = UsableArea(this);
        const QSize frame = FrameSizeOf(*this) - size();
        // The limit applies to the window with its frame: with 800 usable pixels and a 16 pixel
        // frame the content gets at most 784. The minimum size is applied last, so it wins over a
        // smaller screen area.
        if (!isMaximized() && !isFullScreen())
            resize(size()
                       .boundedTo({area.width() - frame.width(), area.height() - frame.height()})
                       .expandedTo(minimumSize()));
        PlaceFramed(*this, placement_);
    }
    QWidget::showEvent(event);
}

void BigArchiveWindow::closeEvent(QCloseEvent* event) {
    RememberLayout();
    event->accept();
}

void BigArchiveWindow::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrag(event);
}

void BigArchiveWindow::dropEvent(QDropEvent* event) {
    const QStringList files = TakeDroppedFiles(event);
    if (!files.isEmpty())
        Q_EMIT filesDropped(files);
}

} // namespace morvane::gui
