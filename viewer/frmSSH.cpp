#include "frmSSH.h"

#include "PicturePane.h"
#include "SlotEditor.h"
#include "SlotListModel.h"
#include "previewdialog.h"

#include "qtshared/AppSettings.h"
#include "qtshared/MessageBoxes.h"
#include "qtshared/QtText.h"
#include "qtshared/ResultLine.h"
#include "qtshared/WindowPlacement.h"
#include "ssh/SSHFile.h"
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
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>

namespace morvane::gui {

namespace {
constexpr int kClientWidth = 331;
// The list window of 352 rows of pixels, and a row for the result line of the exports.
constexpr int kResultHeight = 28;
constexpr int kClientHeight = 352 + kResultHeight;

// A decoded picture as Qt holds it; indices past the palette are transparent black.
QImage ToQImage(const DecodedImage& picture) {
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const Rgba c = picture.at(x, y);
            line[x] = qRgba(c.r, c.g, c.b, c.a);
        }
    }
    return image;
}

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
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("frmSSH");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("SSHFile"));
    setFixedSize(kClientWidth, kClientHeight);
    setAcceptDrops(true);
    if (owner)
        setWindowIcon(owner->windowIcon());
    SetOwner(*this, owner);

    il = {QIcon(QStringLiteral(":/morvane/export_raw.png")),
          QIcon(QStringLiteral(":/morvane/export_bmp.png"))};

    tb = new QToolBar(this);
    tb->setObjectName("tb");
    tb->setGeometry(0, 0, kClientWidth, 28);
    tb->setIconSize(QSize(24, 24));
    tb->setMovable(false);
    tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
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
    lv = new QTreeView(this);
    lv->setObjectName("lv");
    lv->setGeometry(0, 32, 329, 297);
    lv->setRootIsDecorated(false);
    lv->setItemsExpandable(false);
    lv->setUniformRowHeights(true);
    lv->setSortingEnabled(false);
    lv->setAllColumnsShowFocus(true);
    lv->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->header()->setStretchLastSection(false);
    lv->header()->setSectionsMovable(false);
    lv->setModel(model_);
    for (int c = 0; c < 4; ++c)
        lv->setColumnWidth(c, lv->width() / 5);
    lv->installEventFilter(this);
    connect(lv, &QAbstractItemView::clicked, this, [this] {
        // A click previews the current row, but only while it is selected: a click that
        // cleared the selection leaves the picture as it was.
        const QModelIndex current = lv->currentIndex();
        if (current.isValid() && lv->selectionModel()->isRowSelected(current.row(), {}))
            PreviewSlot(current.row() + 1);
    });
    // The picture follows the current row however it moves: arrows, Home, End, the page keys,
    // typing a name. A move by a key is shown when the key is released, so that a held key
    // runs through the rows without decoding each one; a move by the mouse is the click's.
    connect(lv->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (filling_ || !current.isValid())
                    return;
                if (keyDown_)
                    movedByKey_ = true;
                else if (QGuiApplication::mouseButtons() == Qt::NoButton)
                    PreviewSlot(current.row() + 1);
            });

    result_ = new ResultLine(this);
    result_->setGeometry(0, 330, kClientWidth, kClientHeight - 25 - 330);

    sb = new QStatusBar(this);
    sb->setObjectName("sb");
    sb->setGeometry(0, kClientHeight - 25, kClientWidth, 25);
    sb->setSizeGripEnabled(false);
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
    SetUpEditing();
}

void frmSSH::setPlacement(std::function<QPoint(const QSize&)> placement) {
    placement_ = std::move(placement);
}

QString frmSSH::PreviewTitle(std::int32_t idx) const {
    const QString file = QFileInfo(path_).fileName();
    if (idx < 1 || idx > model_->rowCount())
        return file;
    return QStringLiteral("%1 - slot %2 (%3)")
        .arg(file)
        .arg(idx)
        .arg(model_->data(model_->index(idx - 1, 0), Qt::DisplayRole).toString());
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
    editor_->setFile(pad.toStdString());

    RefreshLV();
    UpdateTitle();
    countPanel_->setText(QString::number(container_.count) + QStringLiteral(" images in ssh file"));
    countPanel_->setFixedWidth(frameGeometry().width() / 2);
    PreviewSlot(1);
    return -1;
}

void frmSSH::RefreshLV() {
    // Load_SSH previews slot 1 itself once the list is filled.
    filling_ = true;
    model_->setContainer(&container_);
    if (model_->rowCount() > 0) {
        const QModelIndex first = model_->index(0, 0);
        lv->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    }
    filling_ = false;
    lv->viewport()->update();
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
    QString note;
    try {
        const LoadedSlots held(container_, {idx});
        const BmpTemplate bmpTemplate = LoadBmpTemplate();
        const WriteOutcome outcome =
            SaveSlotImage(container_, idx, t, ImageFormat::Bmp, bmpTemplate);
        image = ToQImage(DecodeSlot(container_, idx));
        if (!outcome.written)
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
        preview_->SetPicture(image, size + QStringLiteral(", ") + PixelTypeText(info));
    else
        preview_->ClearPicture(size + QStringLiteral(", no picture"));
    notePanel_->setText(note);
    notePanel_->setToolTip(note);
}

int frmSSH::CurrentSlot() const {
    const QModelIndex current = lv->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

void frmSSH::KeyReleased() {
    keyDown_ = false;
    if (movedByKey_) {
        movedByKey_ = false;
        PreviewSlot(CurrentSlot());
    }
}

bool frmSSH::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lv && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        keyDown_ = true;
        if (key->key() == Qt::Key_A) {
            const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
            if (mods == Qt::ControlModifier) {
                // Every row, in row order; the picture stays as it was.
                lv->selectAll();
                return true;
            }
            // Other combinations with Ctrl or Alt select nothing.
            if (mods & (Qt::ControlModifier | Qt::AltModifier))
                return true;
        }
    } else if (watched == lv && event->type() == QEvent::KeyRelease) {
        // A held key moves the current row on; the picture follows once, on release.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            KeyReleased();
    } else if (watched == lv && event->type() == QEvent::FocusOut) {
        // The release of a key that took the focus elsewhere (a shortcut's dialog) never
        // comes here.
        KeyReleased();
    }
    return QWidget::eventFilter(watched, event);
}

void frmSSH::showEvent(QShowEvent* event) {
    if (!previewShown_ && placement_)
        PlaceFramed(*this, placement_);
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
    if (preview_)
        preview_->Unload();
    event->accept();
}

void frmSSH::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void frmSSH::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    Q_EMIT filesDropped(files);
}

std::vector<std::int32_t> frmSSH::SelectedSlots() const {
    std::vector<std::int32_t> slots;
    for (const QModelIndex& index : lv->selectionModel()->selectedRows())
        slots.push_back(index.row() + 1);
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
