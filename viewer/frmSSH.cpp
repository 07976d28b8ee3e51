#include "frmSSH.h"

#include "PicturePane.h"
#include "SlotEditor.h"
#include "SlotListModel.h"
#include "SlotThumbnails.h"
#include "previewdialog.h"

#include "qtshared/AppSettings.h"
#include "qtshared/MessageBoxes.h"
#include "qtshared/QtText.h"
#include "qtshared/ResultLine.h"
#include "qtshared/WindowPlacement.h"
#include "ssh/Extract.h"
#include "ssh/SlotExport.h"
#include "support/Errors.h"
#include "support/FileOps.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::gui {

namespace {
// The row of the result line of the exports.
constexpr int kResultHeight = 28;
// The first size of a viewer, until one has been resized: every column in view.
constexpr QSize kFirstSize{560, 420};

// The list: typing finds a slot by its name, whichever column was clicked last.
class SlotTreeView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    void keyboardSearch(const QString& search) override {
        if (model() && model()->rowCount() > 0) {
            const QModelIndex current = currentIndex();
            const QModelIndex inName =
                (current.isValid() ? current : model()->index(0, 0))
                    .siblingAtColumn(SlotListModel::NameColumn);
            if (inName != current)
                selectionModel()->setCurrentIndex(inName, QItemSelectionModel::NoUpdate);
        }
        QTreeView::keyboardSearch(search);
    }
};

// What the picture window says of a slot beside its size: its pixel type and palette.
QString PixelTypeText(const SlotInfo& info) {
    QString text = QString::fromStdString(info.pixelType);
    if (info.paletteColours > 0)
        text += QStringLiteral(", %1 colours").arg(info.paletteColours);
    if (info.mipmaps > 0)
        text += QStringLiteral(", %1 mipmaps").arg(info.mipmaps);
    if (info.noPalette)
        text += QStringLiteral(", no palette: shown in grey");
    return text;
}
} // namespace

frmSSH::frmSSH(QWidget* owner)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("frmSSH");
    setWindowTitle(QStringLiteral("SSHFile"));
    StartOwnedWindow(*this, owner, kMinimumSize, ViewerSize(), kFirstSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    il = {QIcon(QStringLiteral(":/morvane/export_raw.png")),
          QIcon(QStringLiteral(":/morvane/export_bmp.png"))};

    tb = new QToolBar(this);
    tb->setObjectName("tb");
    tb->setFixedHeight(28);
    tb->setIconSize(QSize(24, 24));
    tb->setMovable(false);
    tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layout->addWidget(tb);
    layout->addSpacing(4);
    QAction* raw = tb->addAction(il[0], QStringLiteral("Extract raw image and palette"));
    raw->setObjectName("tbExtractRaw");
    raw->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    raw->setToolTip(QStringLiteral("Extract raw image and palette (Ctrl+Shift+E)"));
    QAction* bmp = tb->addAction(il[1], QStringLiteral("Export BMP"));
    bmp->setObjectName("tbExportBMP");
    bmp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    bmp->setToolTip(QStringLiteral("Export BMP (Ctrl+E)"));
    QAction* png = tb->addAction(QIcon(QStringLiteral(":/morvane/export_png.png")),
                                 QStringLiteral("Export PNG"));
    png->setObjectName("tbExportPNG");
    png->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
    png->setToolTip(QStringLiteral("Export PNG (Ctrl+Alt+E)"));
    connect(png, &QAction::triggered, this, [this] { Extract_Selected_PNG(); });
    tb->addSeparator();
    actThumbnails = tb->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                  QStringLiteral("Thumbnails"));
    actThumbnails->setObjectName("actThumbnails");
    actThumbnails->setCheckable(true);
    actThumbnails->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    actThumbnails->setToolTip(QStringLiteral("Thumbnails or list (Ctrl+T)"));
    connect(actThumbnails, &QAction::toggled, this, [this](bool on) { ShowThumbnails(on); });
    actClose = new QAction(QStringLiteral("&Close"), this);
    actClose->setObjectName("actClose");
    // Ctrl+W and the system's own keys for Close, each once: where the system's is Ctrl+W as
    // well, a key bound twice to one action is ambiguous and does nothing.
    QList<QKeySequence> closeKeys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(key))
            closeKeys << key;
    actClose->setShortcuts(closeKeys);
    addAction(actClose);
    connect(actClose, &QAction::triggered, this, &QWidget::close);
    connect(raw, &QAction::triggered, this, [this] { tb_ButtonClick(1); });
    connect(bmp, &QAction::triggered, this, [this] { tb_ButtonClick(2); });

    model_ = new SlotListModel(this);
    // Every row of the views goes through the sorted model to its slot (SlotOf, IndexOfSlot).
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSortRole(SlotListModel::SortRole);
    sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted_->setSourceModel(model_);
    views_ = new QStackedWidget(this);
    layout->addWidget(views_, 1);
    lv = new SlotTreeView(views_);
    lv->setObjectName("lv");
    lv->setRootIsDecorated(false);
    lv->setItemsExpandable(false);
    lv->setUniformRowHeights(true);
    lv->setAllColumnsShowFocus(true);
    lv->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->header()->setStretchLastSection(false);
    lv->header()->setSectionsMovable(false);
    lv->header()->setSortIndicator(SlotListModel::NumberColumn, Qt::AscendingOrder);
    lv->setModel(sorted_);
    lv->setSortingEnabled(true);
    views_->addWidget(lv);
    // Wide enough for what each column holds in most files.
    static constexpr int kColumnWidths[SlotListModel::ColumnCount] = {40, 64, 96, 56,
                                                                      84, 60, 64, 72};
    const QList<int> widths = ViewerColumnWidths();
    for (int c = 0; c < SlotListModel::ColumnCount; ++c)
        lv->setColumnWidth(c, widths.size() == SlotListModel::ColumnCount ? widths[c]
                                                                          : kColumnWidths[c]);
    lv->installEventFilter(this);

    thumbnails_ = new SlotThumbnails(
        [this](std::int32_t slot) { return SlotPicture(slot); },
        [this](std::int32_t slot) {
            if (views_->currentWidget() != thumbs || !thumbs->isVisible())
                return false;
            const QModelIndex cell = IndexOfSlot(slot).siblingAtColumn(thumbs->modelColumn());
            return thumbs->visualRect(cell).intersects(thumbs->viewport()->rect());
        },
        this);
    thumbs = new QListView(views_);
    thumbs->setObjectName("thumbs");
    thumbs->setViewMode(QListView::IconMode);
    thumbs->setMovement(QListView::Static);
    thumbs->setResizeMode(QListView::Adjust);
    thumbs->setUniformItemSizes(true);
    thumbs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    thumbs->setSelectionBehavior(QAbstractItemView::SelectRows);
    thumbs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    thumbs->setItemDelegate(new ThumbnailDelegate(*thumbnails_, thumbs));
    thumbs->setGridSize(ThumbnailDelegate::cellSize(thumbs->fontMetrics()) + QSize(4, 4));
    thumbs->setModel(sorted_);
    thumbs->setModelColumn(SlotListModel::NameColumn);
    // One selection and one current slot for both views.
    thumbs->setSelectionModel(lv->selectionModel());
    thumbs->installEventFilter(this);
    views_->addWidget(thumbs);
    connect(thumbnails_, &SlotThumbnails::ready, this, [this](std::int32_t slot) {
        thumbs->update(IndexOfSlot(slot).siblingAtColumn(thumbs->modelColumn()));
    });

    // A click previews the current row, but only while it is selected: a click that cleared
    // the selection leaves the picture as it was.
    auto clicked = [this](QAbstractItemView* view) {
        const QModelIndex current = view->currentIndex();
        if (current.isValid() && lv->selectionModel()->isRowSelected(current.row(), {}))
            PreviewSlot(SlotOf(current));
    };
    connect(lv, &QAbstractItemView::clicked, this, [this, clicked] { clicked(lv); });
    connect(thumbs, &QAbstractItemView::clicked, this, [this, clicked] { clicked(thumbs); });
    // The picture follows the current row however it moves: arrows, Home, End, the page keys,
    // typing a name. A move by a key is shown when the key is released, so that a held key
    // runs through the rows without decoding each one; a move by the mouse is the click's.
    connect(lv->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (filling_ || !current.isValid())
                    return;
                if (keyDown_)
                    movedByKey_ = true;
                else if (QGuiApplication::mouseButtons() == Qt::NoButton)
                    PreviewSlot(SlotOf(current));
            });

    result_ = new ResultLine(this);
    result_->setFixedHeight(kResultHeight - 3);
    layout->addSpacing(1);
    layout->addWidget(result_);

    sb = new QStatusBar(this);
    sb->setObjectName("sb");
    sb->setFixedHeight(25);
    layout->addWidget(sb);
    countPanel_ = new QLabel(sb);
    countPanel_->setObjectName("countPanel");
    notePanel_ = new QLabel(sb);
    notePanel_->setObjectName("notePanel");
    sb->addWidget(countPanel_);
    sb->addWidget(notePanel_, 1);

    // Opens centred on its owner, below it when the owner is the strip along the top; moved
    // into place once more when the window manager has framed it.
    placement_ = [this, owner = QPointer<QWidget>(owner)](const QSize& size) {
        const QRect area = UsableArea(this);
        const QRect around = owner ? owner->frameGeometry() : area;
        QPoint at(around.center().x() + 1 - size.width() / 2,
                  around.center().y() + 1 - size.height() / 2);
        if (owner && owner == Strip())
            at.setY(area.top());
        return KeepInside(at, size, area);
    };

    preview_ = new previewdialog();
    preview_->setWindowIcon(windowIcon());
    SetOwner(*preview_, owner);
    QPointer<frmSSH> self(this);
    preview_->setAnchor(
        [self, preview = preview_](const QSize& size) {
            const QRect area = UsableArea(preview);
            return self ? BesidePosition(FrameOf(*self), size, area)
                        : KeepInside(FrameOf(*preview).topLeft(), size, area);
        },
        [self] { return self ? FrameOf(*self) : QRect(); });

    // As the last viewer was left.
    const ZoomSetting zoom = PictureZoom();
    preview_->pane->setZoomMode(static_cast<PicturePane::ZoomMode>(zoom.mode), zoom.zoom);
    actThumbnails->setChecked(ViewerShowsThumbnails());
    // The picture window steps through the list with the list's own keys, and comes forward
    // with this window; its zoom keys and Copy work from here too.
    preview_->followActivationOf(this);
    addActions(preview_->actionsForViewer());
    connect(preview_, &previewdialog::navigationKey, this,
            [this](int type, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
                QKeyEvent event(static_cast<QEvent::Type>(type), key, modifiers, QString(),
                                autoRepeat);
                QCoreApplication::sendEvent(views_->currentWidget(), &event);
            });
    SetUpEditing();
}

std::int32_t frmSSH::SlotOf(const QModelIndex& viewIndex) const {
    if (!viewIndex.isValid())
        return 0;
    const QModelIndex source = viewIndex.model() == sorted_ ? sorted_->mapToSource(viewIndex)
                                                            : viewIndex;
    return source.isValid() ? source.row() + 1 : 0;
}

QModelIndex frmSSH::IndexOfSlot(std::int32_t slot) const {
    if (slot < 1 || slot > model_->rowCount())
        return {};
    return sorted_->mapFromSource(model_->index(slot - 1, 0));
}

void frmSSH::RefreshSlot(std::int32_t slot) {
    model_->refreshSlot(slot);
    thumbnails_->invalidate(slot);
    thumbs->update(IndexOfSlot(slot).siblingAtColumn(thumbs->modelColumn()));
}

void frmSSH::ShowThumbnails(bool on) {
    if (actThumbnails->isChecked() != on) {
        actThumbnails->setChecked(on); // comes back here through toggled
        return;
    }
    QAbstractItemView* from = on ? static_cast<QAbstractItemView*>(lv) : thumbs;
    QAbstractItemView* to = on ? static_cast<QAbstractItemView*>(thumbs) : lv;
    const bool focused = from->hasFocus();
    views_->setCurrentWidget(to);
    if (to->currentIndex().isValid())
        to->scrollTo(to->currentIndex());
    if (focused)
        to->setFocus();
}

void frmSSH::RememberLayout() const {
    SetViewerSize(size());
    QList<int> widths;
    for (int c = 0; c < SlotListModel::ColumnCount; ++c)
        widths << lv->columnWidth(c);
    SetViewerColumnWidths(widths);
    SetViewerShowsThumbnails(actThumbnails->isChecked());
    if (preview_)
        SetPictureZoom({static_cast<int>(preview_->pane->zoomMode()), preview_->pane->zoom()});
}

QImage frmSSH::SlotPicture(std::int32_t slot) {
    try {
        const LoadedSlots held(container_, {slot});
        return ToQImage(DecodeSlot(container_, slot));
    } catch (...) {
        // A slot without a picture, or one that cannot be read: no thumbnail, and the
        // picture window tells why when the slot is shown.
        return {};
    }
}

void frmSSH::setPlacement(std::function<QPoint(const QSize&)> placement) {
    placement_ = std::move(placement);
}

QString frmSSH::PreviewTitle(std::int32_t idx) const {
    const QString file = DisplayName();
    if (idx < 1 || idx > model_->rowCount())
        return file;
    return QStringLiteral("%1 - slot %2 (%3)")
        .arg(file)
        .arg(idx)
        .arg(model_->data(model_->index(idx - 1, SlotListModel::NameColumn), Qt::DisplayRole)
                 .toString());
}

frmSSH::~frmSSH() {
    if (preview_)
        preview_->Unload();
}

previewdialog* frmSSH::preview() const {
    return preview_;
}

std::int16_t frmSSH::Load_SSH(const QString& pad) {
    // Read into a fresh container first, so that a file that cannot be read leaves nothing
    // half-filled behind.
    // Headers first: a slot's pixels are read from the file when it is previewed or exported.
    SSHContainer fresh;
    OpenSSH(pad.toStdString(), fresh, ReadDepth::Stream);
    container_ = std::move(fresh);
    path_ = pad;
    member_ = {};
    work_.reset();
    editor_->setFile(pad.toStdString());

    RefreshLV();
    UpdateTitle();
    countPanel_->setText(QString::number(container_.count) + QStringLiteral(" images in ssh file"));
    PreviewSlot(1);
    return -1;
}

void frmSSH::RefreshLV() {
    // Load_SSH previews slot 1 itself once the list is filled.
    filling_ = true;
    thumbnails_->clear();
    model_->setContainer(&container_);
    if (sorted_->rowCount() > 0) {
        // Slot 1, wherever the sort has put it.
        const QModelIndex first = IndexOfSlot(1);
        lv->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    }
    filling_ = false;
    lv->viewport()->update();
    thumbs->viewport()->update();
}

void frmSSH::PreviewSlot(std::int32_t idx) {
    if (idx < 1 || idx > model_->rowCount() || !preview_ || busy_)
        return;
    if (const SlotEditor::Replacement* r = editor_->replaced(idx))
        if (ShowReplaced(idx, ToQImage(r->result.readBack)))
            return;
    // The preview file holds the slot as a BMP file; the picture shown is the decoded slot,
    // transparency included.
    // The program folder, or a per-user folder where an installed program cannot write.
    const std::string t = JoinPath(WorkFolder(), "temp.bmp");
    QImage image;
    morvane::SlotPicture picture;
    QString note;
    try {
        const LoadedSlots held(container_, {idx});
        const BmpTemplate bmpTemplate = LoadBmpTemplate();
        // Decoded once: the file is written from the picture shown.
        picture = DecodeSlotPicture(container_, idx);
        const DecodedImage* decoded = picture.levels.empty() ? nullptr : &picture.levels[0];
        const WriteOutcome outcome =
            SaveSlotImage(container_, idx, t, ImageFormat::Bmp, bmpTemplate, decoded);
        if (decoded)
            image = ToQImage(*decoded);
        if (!outcome.written && decoded)
            note = QStringLiteral("Preview from memory: ") + FromUtf8(outcome.error);
    } catch (const MorvaneError& e) {
        image = QImage();
        note = QStringLiteral("No preview: ") + FromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        image = QImage();
        note = QStringLiteral("No preview: ") +
               FromUtf8(container_.path + ": slot " + std::to_string(idx) +
                        ": not enough memory for its picture");
    } catch (const std::exception& e) {
        image = QImage();
        note = QStringLiteral("No preview: ") +
               FromUtf8(container_.path + ": slot " + std::to_string(idx) + ": " + e.what());
    }
    const auto [width, height] = SlotPictureSize(container_, idx);
    const QString size = QStringLiteral("%1 x %2").arg(width).arg(height);
    preview_->setWindowTitle(PreviewTitle(idx));
    const SlotInfo info = DescribeSlot(container_, idx);
    if (!image.isNull() && info.noPalette && note.isEmpty())
        note = QStringLiteral("Slot %1 has an indexed picture without a palette (neither its "
                              "slot nor the file holds one): it is shown in grey")
                   .arg(idx);
    if (!image.isNull())
        preview_->SetSlot(std::move(picture), size + QStringLiteral(", ") + PixelTypeText(info));
    else if (!picture.palette.empty()) {
        const QString colours = QStringLiteral("Palette, %1 colours").arg(picture.palette.size());
        preview_->SetSlot(std::move(picture), colours);
    }
    else
        preview_->ClearPicture(size + QStringLiteral(", no picture"));
    notePanel_->setText(note);
    notePanel_->setToolTip(note);
}

int frmSSH::CurrentSlot() const {
    return SlotOf(lv->currentIndex());
}

void frmSSH::KeyReleased() {
    keyDown_ = false;
    if (movedByKey_) {
        movedByKey_ = false;
        PreviewSlot(CurrentSlot());
    }
}

bool frmSSH::eventFilter(QObject* watched, QEvent* event) {
    const bool view = watched == lv || watched == thumbs;
    if (view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        keyDown_ = true;
        if (key->key() == Qt::Key_A) {
            const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
            if (mods == Qt::ControlModifier) {
                // Every row, in row order; the picture stays as it was.
                static_cast<QAbstractItemView*>(watched)->selectAll();
                return true;
            }
            // Other combinations with Ctrl or Alt select nothing.
            if (mods & (Qt::ControlModifier | Qt::AltModifier))
                return true;
        }
    } else if (view && event->type() == QEvent::KeyRelease) {
        // A held key moves the current row on; the picture follows once, on release.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            KeyReleased();
    } else if (view && event->type() == QEvent::FocusOut) {
        // The release of a key that took the focus elsewhere (a shortcut's dialog) never
        // comes here.
        KeyReleased();
    }
    return QWidget::eventFilter(watched, event);
}

void frmSSH::showEvent(QShowEvent* event) {
    if (!previewShown_ && placement_) {
        // With room beside it for its picture window, however narrow the screen (a high scale
        // factor): at its first size it gives up width for that, down to its smallest; a size
        // the user chose is only kept on the screen.
        const int beside = previewdialog::kMinimumClient.width() +
                           (preview_ ? FrameSizeOf(*preview_) - preview_->size() : QSize()).width();
        const QRect area = UsableArea(this);
        const QSize frame = FrameSizeOf(*this) - size();
        const int room = area.width() - frame.width() - (ViewerSize().isValid() ? 0 : beside);
        if (!isMaximized() && !isFullScreen())
            resize(size()
                       .boundedTo({room, area.height() - frame.height()})
                       .expandedTo(minimumSize()));
        PlaceFramed(*this, [this, beside](const QSize& size) {
            return WithRoomBeside(placement_(size), size, beside, UsableArea(this));
        });
    }
    QWidget::showEvent(event);
    if (!previewShown_ && preview_) {
        previewShown_ = true;
        QPointer<previewdialog> preview = preview_;
        QPointer<frmSSH> self(this);
        auto beside = [self, preview](const QSize& size) {
            const QRect area = UsableArea(preview);
            return self ? BesidePosition(FrameOf(*self), size, area) : QPoint();
        };
        PlaceFramed(*preview_, beside);
        preview_->show();
        // When this window has found its place, the picture window follows it.
        WhenFramed(*this, [self, preview, beside] {
            if (self && preview)
                MoveFrameTo(*preview, beside(FrameSizeOf(*preview)));
        });
    }
}

void frmSSH::closeEvent(QCloseEvent* event) {
    if (busy_ || !ConfirmClose()) {
        event->ignore();
        return;
    }
    RememberLayout();
    if (preview_)
        preview_->Unload();
    event->accept();
}

void frmSSH::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrag(event);
}

void frmSSH::dropEvent(QDropEvent* event) {
    const QStringList files = TakeDroppedFiles(event);
    if (!files.isEmpty())
        Q_EMIT filesDropped(files);
}

std::vector<std::int32_t> frmSSH::SelectedSlots() const {
    std::vector<std::int32_t> slots;
    for (const QModelIndex& index : lv->selectionModel()->selectedRows())
        slots.push_back(SlotOf(index));
    std::sort(slots.begin(), slots.end());
    return slots;
}

void frmSSH::ShowFailures(const QString& what, const std::vector<std::string>& failures) {
    if (failures.empty())
        return;
    MessageBoxes::show(this, MessageIcon::Warning, ProblemList(what, FromUtf8(failures)));
}

void frmSSH::AskExportFolder(const QString& title, const QString& extension) {
    cd.setTitle(title);
    cd.setFileName(QStringLiteral("[SELECT FOLDER]"));
    cd.setDefaultExtension(extension);
    cd.setFilter(QStringLiteral("*.") + extension);
    cd.setCancelError(true);
    // The folder of the last export, or the SSH file's own.
    QString start = LastFolder(QStringLiteral("export"));
    if (start.isEmpty())
        start = QFileInfo(path_).absolutePath();
    cd.setDirectory(start);
    cd.showSave(this);
}

void frmSSH::Extract_Selected_Raw() {
    try {
        AskExportFolder(QStringLiteral("Export images as raw data + palette"),
                        QStringLiteral("raw"));
    } catch (const DialogCancelled&) {
        return;
    }
    ExportSelected(ExportSlotsRaw, ExportKind::Raw);
}


void frmSSH::ExportSelected(
    const std::function<ExportResult(const SSHContainer&, const std::string&,
                                     const std::vector<std::int32_t>&, ProgressSink*)>& exporter,
    ExportKind kind) {
    if (cd.fileName().isEmpty())
        return;
    // The name as chosen: a folder name typed without an extension is that folder.
    const QString chosen = ChosenFolder(cd.chosenPath());
    const std::string folder = chosen.toStdString();
    const std::vector<std::int32_t> slots = SelectedSlots();
    if (slots.empty())
        return;
    // A folder that is not there yet is made first; one that cannot be made is told once.
    if (const QString problem = MakeFolder(chosen); !problem.isEmpty()) {
        result_->clearResult();
        MessageBoxes::show(this, MessageIcon::Warning,
                           QStringLiteral("Nothing was exported.\n") + problem);
        return;
    }
    SetLastFolder(QStringLiteral("export"), chosen);
    ExportResult result;
    try {
        // On a copy of the container, which the worker loads slots into while the list is
        // painted from this one.
        SSHContainer copy = container_;
        RunBusy(QStringLiteral("Exporting slots..."), true, [&](ProgressSink& progress) {
            result = ExportLoadingSlots(copy, folder, slots, exporter, &progress, kind);
        });
    } catch (const MorvaneError& e) {
        result.failures.push_back(e.what());
    } catch (const std::bad_alloc&) {
        result.failures.push_back(container_.path + ": not enough memory to export the slots");
    } catch (const std::exception& e) {
        result.failures.push_back(container_.path + ": " + e.what());
    }
    const QString where = QDir::toNativeSeparators(chosen.isEmpty() ? QStringLiteral(".") : chosen);
    QString said =
        QStringLiteral("%1 %2 written to %3")
            .arg(result.filesWritten)
            .arg(result.filesWritten == 1 ? QStringLiteral("file") : QStringLiteral("files"))
            .arg(where);
    if (result.cancelled)
        said = QStringLiteral("Stopped after %1 of %2 slots: ")
                   .arg(result.slotsDone)
                   .arg(slots.size()) +
               said;
    // The folder is offered only when something was written into it.
    result_->showResult(said, result.filesWritten > 0 ? where : QString());
    ShowFailures(QStringLiteral("These files could not be written:"), result.failures);
}

void frmSSH::Extract_Selected_BMP() {
    try {
        AskExportFolder(QStringLiteral("Export images as bmp"), QStringLiteral("bmp"));
        ExportSelected(ExportSlotsBMP, ExportKind::Bmp);
    } catch (const std::exception& e) {
        // Cancelling the prompt, or a BMP template that cannot be read: one box, no caption
        // of its own.
        MessageBoxes::show(this, MessageIcon::Warning, FromUtf8(e.what()));
    }
}

void frmSSH::Extract_Selected_PNG() {
    try {
        AskExportFolder(QStringLiteral("Export images as png"), QStringLiteral("png"));
    } catch (const DialogCancelled&) {
        return;
    }
    ExportSelected([](const SSHContainer& container, const std::string& folder,
                      const std::vector<std::int32_t>& slots, ProgressSink* progress) {
        return ExportSlotsImage(container, folder, slots, ImageFormat::Png, progress);
    }, ExportKind::Png);
}

void frmSSH::tb_ButtonClick(int index) {
    if (index == 1)
        Extract_Selected_Raw();
    else if (index == 2)
        Extract_Selected_BMP();
    else if (index == 3)
        Extract_Selected_PNG();
}

} // namespace morvane::gui
