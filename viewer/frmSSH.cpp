#include "frmSSH.h"

#include "SlotListModel.h"
#include "previewdialog.h"

#include "app/MessageBoxes.h"
#include "app/WindowPlacement.h"
#include "ssh/SlotExport.h"
#include "support/Errors.h"
#include "support/FileOps.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>

namespace morvane::gui {

namespace {
constexpr int kClientWidth = 331;
constexpr int kClientHeight = 352;

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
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
    QAction* bmp = tb->addAction(il[1], QStringLiteral("Export BMP"));
    bmp->setObjectName("tbExportBMP");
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

    // Opens centred on its owner, below it when the owner is the strip along the top.
    CentreOnOwner(*this, owner);
    if (owner && frameGeometry().intersects(owner->frameGeometry())) {
        const QRect area = ScreenOf(owner)->availableGeometry();
        const int below = owner->frameGeometry().bottom() + 1;
        if (below + frameGeometry().height() <= area.bottom() + 1)
            move(x(), below);
    }

    preview_ = new previewdialog();
    preview_->setWindowIcon(windowIcon());
    SetOwner(*preview_, owner);
    preview_->move(frameGeometry().right() + 1, frameGeometry().top());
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
    SSHContainer fresh;
    ReadSSH(pad.toStdString(), fresh);
    container_ = std::move(fresh);

    RefreshLV();
    setWindowTitle(pad);
    countPanel_->setText(QString::number(container_.count) + QStringLiteral(" images in ssh file"));
    countPanel_->setFixedWidth(frameGeometry().width() / 2);
    PreviewSlot(1);
    return -1;
}

void frmSSH::RefreshLV() {
    model_->setContainer(&container_);
    if (model_->rowCount() > 0) {
        const QModelIndex first = model_->index(0, 0);
        lv->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    }
    lv->viewport()->update();
}

void frmSSH::PreviewSlot(std::int32_t idx) {
    if (idx < 1 || idx > model_->rowCount() || !preview_)
        return;
    const std::string t = JoinPath(ProgramFolder(), "temp.bmp");
    QImage image;
    QString note;
    try {
        const BmpTemplate bmpTemplate = LoadBmpTemplate();
        const WriteOutcome outcome = SaveSlotBMP(container_, idx, t, bmpTemplate);
        if (outcome.written) {
            if (!image.load(FromUtf8(t), "BMP"))
                note = QStringLiteral("Slot %1 has no picture to show").arg(idx);
        } else {
            // The program folder cannot be written: the same picture from memory.
            const morvane::ByteBuffer bytes = EncodeSlotBMP(container_, idx, bmpTemplate);
            if (image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP"))
                note = QStringLiteral("Preview from memory: ") + FromUtf8(outcome.error);
            else
                note = QStringLiteral("Slot %1 has no picture to show").arg(idx);
        }
    } catch (const MorvaneError& e) {
        note = QStringLiteral("No preview: ") + FromUtf8(e.what());
    }
    if (!image.isNull())
        preview_->SetPicture(image);
    else
        preview_->ClearPicture();
    notePanel_->setText(note);
    notePanel_->setToolTip(note);
    preview_->lower();
}

int frmSSH::CurrentSlot() const {
    const QModelIndex current = lv->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

bool frmSSH::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lv && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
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
        auto* key = static_cast<QKeyEvent*>(event);
        // Held arrows move the selection; the picture follows once, on release.
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && !key->isAutoRepeat())
            PreviewSlot(CurrentSlot());
    }
    return QWidget::eventFilter(watched, event);
}

void frmSSH::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!previewShown_ && preview_) {
        previewShown_ = true;
        preview_->show();
        preview_->lower();
        raise();
    }
}

void frmSSH::closeEvent(QCloseEvent* event) {
    if (preview_)
        preview_->Unload();
    event->accept();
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
    constexpr std::size_t kShown = 20;
    QString text = what;
    for (std::size_t i = 0; i < failures.size() && i < kShown; ++i)
        text += '\n' + FromUtf8(failures[i]);
    if (failures.size() > kShown)
        text += QStringLiteral("\n... and %1 more").arg(failures.size() - kShown);
    MessageBoxes::show(this, MessageIcon::Warning, text);
}

void frmSSH::AskExportFolder(const QString& title, const QString& extension) {
    cd.setTitle(title);
    cd.setFileName(QStringLiteral("[SELECT FOLDER]"));
    cd.setDefaultExtension(extension);
    cd.setFilter(QStringLiteral("*.") + extension);
    cd.setCancelError(true);
    cd.showSave(this);
}

void frmSSH::Extract_Selected_Raw() {
    try {
        AskExportFolder(QStringLiteral("Export images as raw data + palette"),
                        QStringLiteral("raw"));
    } catch (const DialogCancelled&) {
        return;
    }
    ExportSelected(ExportSlotsRaw);
}

void frmSSH::ExportSelected(
    const std::function<ExportResult(SSHContainer&, const std::string&,
                                     const std::vector<std::int32_t>&)>& exporter) {
    if (cd.fileName().isEmpty())
        return;
    const std::string folder = GetFolderPart(cd.fileName().toStdString());
    const std::vector<std::int32_t> slots = SelectedSlots();
    if (slots.empty())
        return;
    const ExportResult result = exporter(container_, folder, slots);
    ShowFailures(QStringLiteral("These files could not be written:"), result.failures);
}

void frmSSH::Extract_Selected_BMP() {
    try {
        AskExportFolder(QStringLiteral("Export images as bmp"), QStringLiteral("bmp"));
        ExportSelected(ExportSlotsBMP);
    } catch (const std::exception& e) {
        // Cancelling the prompt, or a BMP template that cannot be read: one box, no caption
        // of its own.
        MessageBoxes::show(this, MessageIcon::Warning, FromUtf8(e.what()));
    }
}

void frmSSH::tb_ButtonClick(int index) {
    if (index == 1)
        Extract_Selected_Raw();
    else if (index == 2)
        Extract_Selected_BMP();
}

} // namespace morvane::gui
