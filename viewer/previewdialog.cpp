/*
 * Shows one picture in a window beside its viewer, as zoomable pixels or as its palette, with a
 * read-out of what lies under the pointer. Pictures come in through SetSlot, SetPicture or
 * ClearPicture, which set slot_ and the pane and then call FillLevels, ShowPage and UpdateInfo to
 * bring the controls into line; these read both, so they have to run last. slot_ holds the levels
 * and stored values behind the read-out and is empty for a plain image. Fit sizes the window and
 * KeepPlaced moves it, both asking the functions given to setAnchor. Navigation keys and dropped
 * files leave as signals.
 */
#include "previewdialog.h"

#include "PicturePane.h"

#include "qtshared/AppSettings.h"
#include "qtshared/WindowPlacement.h"

#include "qtshared/QtText.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvane::gui {

// The format keeps colour and alpha apart, not premultiplied, so the colour of a fully transparent
// pixel survives. Rows are fetched one by one through scanLine, which knows where each begins.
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

namespace {

// "R 200 G 55 B 7 A 128"
QString ShownText(const Rgba& c) {
    return QStringLiteral("R %1 G %2 B %3 A %4").arg(c.r).arg(c.g).arg(c.b).arg(c.a);
}

// "R 3/31 G 0/31 B 5/31 A 1/1", a channel of 8 bits without its largest value, the 16-bit
// word in front where there is one: "0x8C05: ..."; a channel the type does not store is left
// out.
QString StoredText(const StoredColour& s) {
    static const char* const names[] = {"R", "G", "B", "A"};
    QStringList parts;
    for (std::size_t k = 0; k < 4; ++k) {
        // A largest value of 0 marks a channel that the type does not store.
        if (s.max[k] == 0)
            continue;
        QString part = QStringLiteral("%1 %2").arg(QLatin1String(names[k])).arg(s.value[k]);
        if (s.max[k] != 255)
            part += QStringLiteral("/%1").arg(s.max[k]);
        parts << part;
    }
    QString text = parts.join(' ');
    // Channels narrower than a byte: a 16-bit word.
    const bool packed = std::any_of(s.max.begin(), s.max.end(),
                                    [](std::uint16_t m) { return m == 31 || m == 15 || m == 1; });
    if (packed)
        text = QStringLiteral("0x%1: ").arg(QString::number(s.word, 16).toUpper().rightJustified(4, '0')) +
               text;
    return text;
}

const QString kDot = QStringLiteral(" \u00B7 ");

} // namespace

// Builds the toolbar, the two pages and the two text lines, then connects them. The window has no
// parent, so it is a window of its own that lives until Unload.
previewdialog::previewdialog()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("previewdialog");
    setWindowTitle(QStringLiteral("Image"));
    // Takes effect on an accepted close, which closeEvent grants after Unload; the close box just
    // minimises.
    setAttribute(Qt::WA_DeleteOnClose);
    // Its viewer keeps the keyboard: arrows in the list go on moving through the slots.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    zoomBar = new QToolBar(this);
    zoomBar->setObjectName("zoomBar");
    zoomBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    zoomBar->setMovable(false);
    // Adds a toolbar button with its shortcuts. The tooltip names the first key, as in "Fit (F)",
    // so the list must not be empty.
    auto action = [this](const QString& text, const char* name,
                         std::initializer_list<QKeySequence> keys) {
        QAction* a = zoomBar->addAction(text);
        a->setObjectName(name);
        a->setShortcuts(QList<QKeySequence>(keys));
        a->setShortcutContext(Qt::WindowShortcut);
        // mid(0) makes a copy, because remove changes the string it is called on and the text is
        // const.
        a->setToolTip(text.mid(0).remove('&') + QStringLiteral(" (") +
                      QKeySequence(*keys.begin()).toString(QKeySequence::NativeText) + ')');
        return a;
    };
    actFit = action(QStringLiteral("&Fit"), "actFit", {Qt::Key_F, Qt::CTRL | Qt::Key_9});
    actActualSize =
        action(QStringLiteral("&100 %"), "actActualSize", {Qt::Key_1, Qt::CTRL | Qt::Key_0});
    actZoomOut =
        action(QStringLiteral("Zoom &out"), "actZoomOut", {Qt::Key_Minus, QKeySequence::ZoomOut});
    actZoomIn = action(QStringLiteral("Zoom &in"), "actZoomIn",
                       {Qt::Key_Plus, Qt::Key_Equal, QKeySequence::ZoomIn});
    zoomBar->addSeparator();
    // Background: a button with its menu of four choices.
    backgroundButton = new QToolButton(zoomBar);
    backgroundButton->setObjectName("backgroundButton");
    backgroundButton->setText(QStringLiteral("&Background"));
    backgroundButton->setToolTip(QStringLiteral("What shows through transparent pixels"));
    backgroundButton->setPopupMode(QToolButton::InstantPopup);
    backgroundButton->setFocusPolicy(Qt::NoFocus);
    auto* backMenu = new QMenu(backgroundButton);
    // The group is exclusive: checking one choice unchecks the one before, which setBackground
    // relies on.
    auto* backGroup = new QActionGroup(backMenu);
    auto back = [&](const QString& text, const char* name) {
        QAction* a = backMenu->addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        backGroup->addAction(a);
        return a;
    };
    actBackChecker = back(QStringLiteral("&Checkerboard"), "actBackChecker");
    actBackBlack = back(QStringLiteral("&Black"), "actBackBlack");
    actBackWhite = back(QStringLiteral("&White"), "actBackWhite");
    actBackColour = back(QStringLiteral("C&olour..."), "actBackColour");
    actBackChecker->setChecked(true);
    backgroundButton->setMenu(backMenu);
    zoomBar->addWidget(backgroundButton);
    actAlpha = action(QStringLiteral("&Alpha"), "actAlpha", {Qt::Key_A});
    actAlpha->setCheckable(true);
    actPalette = action(QStringLiteral("&Palette"), "actPalette", {Qt::Key_P});
    actPalette->setCheckable(true);
    actCopy = action(QStringLiteral("&Copy"), "actCopy", {QKeySequence::Copy});
    levelBox = new QComboBox(zoomBar);
    levelBox->setObjectName("levelBox");
    levelBox->setToolTip(QStringLiteral("Mipmap level"));
    levelBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The arrow keys stay with the slots.
    levelBox->setFocusPolicy(Qt::NoFocus);
    // A widget on a toolbar shows and hides through its action.
    levelAction_ = zoomBar->addWidget(levelBox);
    layout->addWidget(zoomBar);

    pages = new QStackedWidget(this);
    pane = new PicturePane(pages);
    p1 = pane->view();
    // The pane is page 0 and the palette page 1; ShowPage, UpdateInfo and eventFilter go by these
    // numbers.
    pages->addWidget(pane);
    paletteView = new PaletteView;
    auto* paletteScroll = new QScrollArea(pages);
    paletteScroll->setObjectName("paletteScroll");
    // The scroll area becomes the owner of the palette view, which was made without a parent.
    paletteScroll->setWidget(paletteView);
    paletteScroll->setWidgetResizable(true);
    paletteScroll->setFocusPolicy(Qt::StrongFocus);
    pages->addWidget(paletteScroll);
    layout->addWidget(pages, 1);

    info = new QLabel(this);
    info->setObjectName("info");
    info->setContentsMargins(4, 2, 4, 0);
    layout->addWidget(info);
    readOut = new QLabel(this);
    readOut->setObjectName("readOut");
    readOut->setContentsMargins(4, 0, 4, 2);
    readOut->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readOut->setMinimumWidth(1); // a long read-out never widens the window
    // One line high, text or not, so that the pane keeps its size as the pointer moves.
    readOut->setFixedHeight(readOut->fontMetrics().height() + 2);
    layout->addWidget(readOut);

    // The keys that step through slots come here from the pane and the palette page, which
    // would otherwise scroll with them.
    pane->installEventFilter(this);
    paletteScroll->installEventFilter(this);
    setAcceptDrops(true);

    // Sent when the user picks a choice, not when setBackground checks one in code, so the two do
    // not call each other in a circle. The colour dialog starts from the current colour, or from
    // magenta when the checkerboard is on.
    connect(backGroup, &QActionGroup::triggered, this, [this](QAction* a) {
        if (a == actBackBlack)
            setBackground(QColor(Qt::black));
        else if (a == actBackWhite)
            setBackground(QColor(Qt::white));
        else if (a == actBackColour) {
            const QColor start = pane->view()->background().value_or(QColor(Qt::magenta));
            const QColor chosen =
                QColorDialog::getColor(start, this, QStringLiteral("Background colour"));
            if (chosen.isValid())
                setBackground(chosen);
            else
                setBackground(pane->view()->background()); // the choice before stays checked
        } else
            setBackground(std::nullopt);
        // The next window, in this run or the next, starts with the choice.
        SetPictureBackground(pane->view()->background());
    });
    connect(actAlpha, &QAction::toggled, pane, &PicturePane::setAlphaOnly);
    connect(actPalette, &QAction::toggled, this, [this] { ShowPage(); });
    connect(actCopy, &QAction::triggered, this, &previewdialog::CopyPicture);
    // Sent for a choice made by the user. The index set in setLevel and the refilling in
    // FillLevels do not send it.
    connect(levelBox, &QComboBox::activated, this, [this](int index) { setLevel(index); });
    // No pixel means that the pointer is off the picture, which empties the line; the palette
    // below says the same with a negative entry.
    connect(pane->view(), &PictureView::hovered, this, [this](std::optional<QPoint> pixel) {
        readOut->setText(pixel ? PixelText(*pixel) : QString());
    });
    connect(paletteView, &PaletteView::hovered, this,
            [this](int entry) { readOut->setText(entry >= 0 ? EntryText(entry) : QString()); });
    connect(pane, &PicturePane::zoomModeChanged, this, &previewdialog::zoomModeChanged);

    connect(actFit, &QAction::triggered, pane, &PicturePane::fitToWindow);
    connect(actActualSize, &QAction::triggered, pane, &PicturePane::actualSize);
    connect(actZoomIn, &QAction::triggered, pane, &PicturePane::zoomIn);
    connect(actZoomOut, &QAction::triggered, pane, &PicturePane::zoomOut);
    connect(pane, &PicturePane::zoomChanged, this, [this] { UpdateInfo(); });

    // The same actions for the viewer's list, under their Ctrl keys.
    auto forViewer = [this](QAction* target, QList<QKeySequence> keys) {
        auto* a = new QAction(target->text(), this);
        a->setObjectName(target->objectName() + QStringLiteral("ForViewer"));
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, target, &QAction::trigger);
        viewerActions_ << a;
    };
    forViewer(actFit, {Qt::CTRL | Qt::Key_9});
    forViewer(actActualSize, {Qt::CTRL | Qt::Key_0});
    forViewer(actZoomOut, {QKeySequence::ZoomOut});
    forViewer(actZoomIn, {QKeySequence::ZoomIn, Qt::CTRL | Qt::Key_Equal});
    forViewer(actCopy, {QKeySequence::Copy});
    FillLevels();
    setBackground(PictureBackground());
    resize(kMinimumClient);
}

// Watches the viewer's events, so that eventFilter can raise this window when the viewer is
// activated. A null viewer is ignored.
void previewdialog::followActivationOf(QWidget* viewer) {
    if (viewer)
        viewer->installEventFilter(this);
}

// No colour means the checkerboard. The menu is checked by the value and not by how it was chosen:
// black picked in the colour dialog checks Black.
void previewdialog::setBackground(std::optional<QColor> colour) {
    pane->setBackground(colour);
    QAction* checked = !colour                        ? actBackChecker
                       : *colour == QColor(Qt::black) ? actBackBlack
                       : *colour == QColor(Qt::white) ? actBackWhite
                                                      : actBackColour;
    checked->setChecked(true);
}

// anchor gets the frame's size and answers where to put it; avoid answers which rectangle to leave
// free. Both are functions and are asked again at each use, because the viewer may have moved.
void previewdialog::setAnchor(Anchor anchor, std::function<QRect()> avoid) {
    anchor_ = std::move(anchor);
    avoid_ = std::move(avoid);
}

// Shows a plain image without levels or stored values. The view gets the pixmap before Fit, which
// reads its size from there, and a minimised window is restored first so that Fit works on a
// normal one.
void previewdialog::SetPicture(const QImage& image, const QString& description) {
    slot_.reset();
    description_ = description;
    if (isMinimized())
        showNormal();
    pane->view()->setPixmap(QPixmap::fromImage(image));
    Fit();
    pane->setPicture(image);
    FillLevels();
    ShowPage();
    UpdateInfo();
}

void previewdialog::SetSlot(SlotPicture picture, const QString& description) {
    // Converted before the slot is moved from. Without levels this is a null image, the sign of a
    // palette slot.
    const QImage first = picture.levels.empty() ? QImage() : ToQImage(picture.levels[0]);
    std::vector<QColor> swatches;
    for (const Rgba& c : picture.palette)
        swatches.emplace_back(c.r, c.g, c.b, c.a);
    paletteView->setColours(std::move(swatches));
    // A palette slot has no picture to fit, so the window keeps its size and place.
    if (first.isNull()) {
        // A palette slot: its palette, and the window where it was.
        slot_ = std::move(picture);
        description_ = description;
        if (isMinimized())
            showNormal();
        pane->clearPicture();
        FillLevels();
        ShowPage();
        UpdateInfo();
        return;
    }
    SetPicture(first, description);
    // Only now, because SetPicture empties slot_. The levels and the page it set up were those of
    // a plain image, hence the second round.
    slot_ = std::move(picture);
    FillLevels();
    ShowPage();
}

void previewdialog::ClearPicture(const QString& description) {
    slot_.reset();
    description_ = description;
    pane->clearPicture();
    paletteView->setColours({});
    FillLevels();
    ShowPage();
    UpdateInfo();
}

// Brings the level box and the actions into line with slot_ and the pane. Clearing the box and
// filling it again puts it back on level 0, so each new slot starts at its largest picture.
void previewdialog::FillLevels() {
    levelBox->clear();
    const std::size_t levels = slot_ ? slot_->levels.size() : 0;
    for (std::size_t k = 0; k < levels; ++k)
        levelBox->addItem(QStringLiteral("Level %1: %2 x %3")
                              .arg(k)
                              .arg(slot_->levels[k].width)
                              .arg(slot_->levels[k].height));
    if (levels == 0 && pane->hasPicture())
        levelBox->addItem(QStringLiteral("Level 0"));
    levelBox->setEnabled(levels > 1);
    QString tip = QStringLiteral("Mipmap level");
    if (slot_ && slot_->missingLevels > 0)
        tip += QStringLiteral(" (%1 more that the file does not hold whole)")
                   .arg(slot_->missingLevels);
    levelBox->setToolTip(tip);
    // With one level or none there is nothing to choose and the box disappears.
    levelAction_->setVisible(levels > 1);
    actCopy->setEnabled(pane->hasPicture());
    // For a picture that has a palette. A palette slot has no levels, and ShowPage shows its
    // palette without the button.
    actPalette->setEnabled(slot_ && !slot_->palette.empty() && !slot_->levels.empty());
}

// An empty box has the index -1, which counts as level 0.
int previewdialog::level() const {
    return std::max(0, levelBox->currentIndex());
}

// A number outside the levels, or a plain image, changes nothing.
void previewdialog::setLevel(int k) {
    if (!slot_ || k < 0 || k >= static_cast<int>(slot_->levels.size()))
        return;
    levelBox->setCurrentIndex(k);
    // At the zoom of the level before, so that each level shows at its own size.
    pane->replacePicture(ToQImage(slot_->levels[static_cast<std::size_t>(k)]));
    readOut->clear();
    UpdateInfo();
}

// The Palette button stays checked while disabled, so stepping from a picture with a palette over
// one without and on to a third shows the palette again. The info line comes last, as it gives the
// zoom for page 0 only.
void previewdialog::ShowPage() {
    const bool paletteSlot = slot_ && slot_->levels.empty() && !slot_->palette.empty();
    const bool palette = paletteSlot || (actPalette->isEnabled() && actPalette->isChecked());
    pages->setCurrentIndex(palette ? 1 : 0);
    readOut->clear();
    UpdateInfo();
}

// Builds the read-out from the picture's parts, such as "x 3, y 2 · index 17 · stored ... · shown
// ...". A plain image has no index and no stored value; a point outside the picture gives an empty
// text.
QString previewdialog::PixelText(QPoint pixel) const {
    QString text = QStringLiteral("x %1, y %2").arg(pixel.x()).arg(pixel.y());
    if (!slot_ || slot_->levels.empty()) {
        const QImage& image = pane->picture();
        if (!image.valid(pixel))
            return {};
        const QRgb c = image.pixel(pixel);
        return text + kDot +
               ShownText({std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c)),
                          std::uint8_t(qAlpha(c))});
    }
    const auto k = static_cast<std::size_t>(level());
    const DecodedImage& image = slot_->levels[std::min(k, slot_->levels.size() - 1)];
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= image.width || pixel.y() >= image.height)
        return {};
    if (image.indexed) {
        // Rows lie one after the other: at width 64, x 3 and y 2 give 2 * 64 + 3 = 131.
        const std::size_t i = static_cast<std::size_t>(pixel.y()) * image.width + pixel.x();
        text += kDot + QStringLiteral("index %1").arg(image.pixels[i]);
        // With 16 colours an index of 20 is past the palette. An index within it can still belong
        // to a slot that stores no palette, which the second note tells.
        if (image.pixels[i] >= image.palette.size())
            text += QStringLiteral(" (past the palette)");
        else if (slot_->storedPalette.empty())
            text += QStringLiteral(" (no palette)");
    }
    if (const auto stored = StoredPixel(*slot_, k, pixel.x(), pixel.y()))
        text += kDot + QStringLiteral("stored ") + StoredText(*stored);
    return text + kDot + QStringLiteral("shown ") + ShownText(image.at(pixel.x(), pixel.y()));
}

// Same form as PixelText for one palette entry. The stored palette may be shorter than the shown
// one, so it has its own bound, and an entry whose four largest values are all 0 has nothing
// stored to tell.
QString previewdialog::EntryText(int entry) const {
    if (!slot_ || entry < 0 || entry >= static_cast<int>(slot_->palette.size()))
        return {};
    const auto e = static_cast<std::size_t>(entry);
    QString text = QStringLiteral("index %1").arg(entry);
    if (e < slot_->storedPalette.size() && slot_->storedPalette[e].max != std::array<std::uint16_t, 4>{})
        text += kDot + QStringLiteral("stored ") + StoredText(slot_->storedPalette[e]);
    return text + kDot + QStringLiteral("shown ") + ShownText(slot_->palette[e]);
}

void previewdialog::CopyPicture() {
    const QImage image = pane->picture();
    if (image.isNull())
        return;
    // A PNG keeps the alpha for every program that takes one; the picture itself is for the
    // rest (and Qt's own clipboard formats).
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    data->setImageData(image);
    // The clipboard becomes the owner of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Hands the keys that step through slots to the viewer as a signal, presses and releases alike,
// with the repeat flag. True means the key is used up; other keys are left to the caller.
bool previewdialog::ForwardKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        break;
    default:
        return false;
    }
    Q_EMIT navigationKey(event->type(), event->key(), event->modifiers(), event->isAutoRepeat());
    event->accept();
    return true;
}

// Serves two purposes: the viewer coming forward, and keys on the pane or the palette page.
bool previewdialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        // Its viewer came forward: so does the picture, without taking the focus.
        if (isVisible() && !isMinimized())
            raise();
        // Not consumed: the viewer still has to handle its own activation.
        return false;
    }
    // False for the other keys, so these still reach the pane or the scroll area.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        (watched == pane || watched == pages->widget(1)))
        return ForwardKey(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

// For keys that arrive at the window itself and not at a page watched by the filter; the release
// below works the same way.
void previewdialog::keyPressEvent(QKeyEvent* event) {
    if (!ForwardKey(event))
        QWidget::keyPressEvent(event);
}

void previewdialog::keyReleaseEvent(QKeyEvent* event) {
    if (!ForwardKey(event))
        QWidget::keyReleaseEvent(event);
}

// Takes one local file ending in .png or .bmp, in either case: "LOGO.PNG" passes, two files at
// once do not. A drag that is not accepted here brings no drop.
void previewdialog::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() && data->urls().size() == 1 && data->urls().front().isLocalFile()) {
        const QString suffix = QFileInfo(data->urls().front().toLocalFile()).suffix().toLower();
        if (suffix == QLatin1String("png") || suffix == QLatin1String("bmp"))
            event->acceptProposedAction();
    }
}

// Does no replacing itself: the path goes out as a signal, and the viewer encodes the picture for
// its current slot.
void previewdialog::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls() || data->urls().size() != 1)
        return;
    event->acceptProposedAction();
    Q_EMIT pictureDropped(data->urls().front().toLocalFile());
}

// Puts the line together from the description and what applies: "256 x 128, level 1: 128 x 64, 50
// %". The level is named from 1 up, and the zoom is left out on the palette page.
void previewdialog::UpdateInfo() {
    QString text = description_;
    if (level() > 0 && slot_ && static_cast<std::size_t>(level()) < slot_->levels.size())
        text += QStringLiteral(", level %1: %2 x %3")
                    .arg(level())
                    .arg(slot_->levels[static_cast<std::size_t>(level())].width)
                    .arg(slot_->levels[static_cast<std::size_t>(level())].height);
    if (slot_ && slot_->missingLevels > 0)
        text += QStringLiteral(", %1 %2 not in the file")
                    .arg(slot_->missingLevels)
                    .arg(slot_->missingLevels == 1 ? QStringLiteral("level") : QStringLiteral("levels"));
    if (pane->hasPicture() && pages->currentIndex() == 0) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QStringLiteral("%1 %").arg(std::lround(pane->zoom() * 100));
    }
    info->setText(text);
}

// Sizes the window to the picture and then has KeepPlaced move it. A maximised or full-screen
// window keeps its size.
void previewdialog::Fit() {
    if (isMaximized() || isFullScreen())
        return;
    // The picture at 100 % with the toolbar and the info line around it, within the screen
    // (below the strip) and never below the smallest useful size.
    const QSize picture = pane->view()->pixmap().size();
    const int frame = 2 * pane->frameWidth();
    const QSize chrome(frame, zoomBar->sizeHint().height() + info->sizeHint().height() +
                                  readOut->height() + frame);
    QRect area = UsableArea(this);
    // Only the room beside the viewer counts: the free part right of it, left of it or below
    // it that shows the picture largest.
    if (avoid_ && avoid_().isValid()) {
        const QRect v = avoid_();
        // right() is the last column inside the rectangle, hence the 1: a viewer at x 0 with width
        // 800 ends at 799, and the part right of it starts at 800. The part to its left then has
        // no width and fails the size test below.
        const QRect parts[] = {QRect(QPoint(v.right() + 1, area.top()), area.bottomRight()),
                               QRect(area.topLeft(), QPoint(v.left() - 1, area.bottom())),
                               QRect(QPoint(area.left(), v.bottom() + 1), area.bottomRight())};
        // How large the picture could be in this part, by the tighter direction: 400 x 300 needed
        // in 800 x 450 gives min(2, 1.5) = 1.5.
        auto scale = [&](const QRect& part) {
            return std::min(double(part.width()) / std::max(1, picture.width() + chrome.width()),
                            double(part.height()) /
                                std::max(1, picture.height() + chrome.height()));
        };
        QRect best;
        // Parts below the smallest size are passed over, and an equal scale keeps the earlier one:
        // right, then left, then below. If none will do, the whole usable area stays in force.
        for (const QRect& part : parts)
            if (part.width() >= kMinimumClient.width() &&
                part.height() >= kMinimumClient.height() &&
                (!best.isValid() || scale(part) > scale(best)))
                best = part;
        if (best.isValid())
            area = best;
    }
    // resize sets the size inside the frame, so the frame is taken off the room first.
    const QMargins margins = FrameMarginsOf(*this);
    const QSize room = area.size().shrunkBy(margins);
    QSize wanted = picture + chrome;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A picture cut in one direction brings a scroll bar in the other.
    if (wanted.width() > room.width())
        wanted.rheight() += bar;
    // Tested after the height may have grown by a bar: in a room of 800 x 600 a wish of 1000 x 595
    // with a bar of 16 becomes 611 high, so now the width needs a bar too.
    if (wanted.height() > room.height())
        wanted.rwidth() += bar;
    // Bounded a second time because the smallest size may itself exceed a small room; the room
    // wins.
    wanted = wanted.boundedTo(room).expandedTo(kMinimumClient).boundedTo(room);
    resize(wanted);
    KeepPlaced();
}

// Moves the window only when it has to: one that covers neither the viewer nor the edge of the
// usable area stays where the user put it. With an anchor the place is asked for; without one the
// frame is just pushed inside. A hidden window is left alone.
void previewdialog::KeepPlaced() {
    if (!isVisible())
        return;
    const QRect area = UsableArea(this);
    const QRect frame = FrameOf(*this);
    const QSize size = frame.size();
    const bool coversViewer = avoid_ && frame.intersects(avoid_());
    if (anchor_ && (coversViewer || !area.contains(frame)))
        MoveFrameTo(*this, anchor_(size));
    else if (!area.contains(frame))
        MoveFrameTo(*this, KeepInside(frame.topLeft(), size, area));
}

void previewdialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first size counts the frame of an earlier window (or none, for the first one); once
    // this window has its own frame, a frame that turned out larger is fitted again.
    QPointer<previewdialog> self(this);
    WhenFramed(*this, [self] {
        if (self && self->isVisible() && !UsableArea(self).contains(self->frameGeometry()))
            self->Fit();
    });
}

// The way to really end the window: the flag makes closeEvent accept, and the window then deletes
// itself, so a plain pointer to it must not be used afterwards.
void previewdialog::Unload() {
    unloading_ = true;
    close();
}

void previewdialog::closeEvent(QCloseEvent* event) {
    if (unloading_) {
        event->accept();
        return;
    }
    // The close box only puts the window out of the way.
    event->ignore();
    showMinimized();
}

} // namespace morvane::gui
