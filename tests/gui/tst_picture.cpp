// The picture window of a viewer as a modder works in it: the read-out of the pixel under the
// pointer, the clipboard, the keys that step through slots, the palette view, the mipmap
// levels, the alpha view and the backgrounds.

#include "GuiTestSupport.h"
#include "fixtures/RecordBuilder.h"

#include "viewer/PicturePane.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <memory>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace morvane;
using namespace morvane::test;
using gui::frmSSH;

namespace {


fixtures::Record Rgba32(std::int16_t w, std::int16_t h, ByteBuffer data, int mipmaps = 0) {
    fixtures::Record r{.id = 0x05, .width = w, .height = h, .data = std::move(data)};
    r.words[3] = static_cast<std::uint16_t>(mipmaps << 12);
    return r;
}

// A PS2 file of the record layout, laid out as the format describes it (16-byte record
// headers; 32-bit pixels R, G, B, A with alpha 0..0x80; palettes of R, G, B, A entries):
//   1 "idx8": 8-bit 4 x 4, pixel (x, y) holds index x + 4y; its 16-entry palette has entry
//             e = (10e, 255 - e, e, 0x80), entry 7 with alpha 0x40;
//   2 "rgba": 32-bit 8 x 4 and one 4 x 2 mipmap; pixel i of the first level is
//             (i, 100, 200, 0x80), except (0, 0) transparent and (5, 2) with alpha 0x40;
//             pixel i of the mipmap (50 + i, 60, 70, 0x80);
//   3 "!pal": a palette of 4 entries, entry e = (e, 2e, 3e, 0x20 e);
//   4 "last": 32-bit 2 x 2.
ByteBuffer PictureFile() {
    fixtures::RecordFile f;
    ByteBuffer indices;
    for (int i = 0; i < 16; ++i)
        indices.push_back(static_cast<std::uint8_t>(i));
    fixtures::Record palette{.id = 0x21, .width = 16, .height = 1};
    for (int e = 0; e < 16; ++e)
        for (int v : {10 * e, 255 - e, e, e == 7 ? 0x40 : 0x80})
            palette.data.push_back(static_cast<std::uint8_t>(v));
    f.slots.push_back({"idx8", {{.id = 0x02, .width = 4, .height = 4, .data = indices}, palette}});

    ByteBuffer rgba;
    for (int i = 0; i < 32; ++i)
        for (int v : {i, 100, 200, i == 0 ? 0 : i == 21 ? 0x40 : 0x80})
            rgba.push_back(static_cast<std::uint8_t>(v));
    for (int i = 0; i < 8; ++i)
        for (int v : {50 + i, 60, 70, 0x80})
            rgba.push_back(static_cast<std::uint8_t>(v));
    f.slots.push_back({"rgba", {Rgba32(8, 4, rgba, 1)}});

    fixtures::Record shared{.id = 0x21, .width = 4, .height = 1};
    for (int e = 0; e < 4; ++e)
        for (int v : {e, 2 * e, 3 * e, 0x20 * e})
            shared.data.push_back(static_cast<std::uint8_t>(v));
    f.slots.push_back({"!pal", {shared}});
    f.slots.push_back({"last", {Rgba32(2, 2, ByteBuffer(16, 0x80))}});
    return f.bytes();
}

// The centre of a picture pixel, in the picture view's coordinates.
QPoint CentreOf(gui::previewdialog* p, QPoint pixel) {
    const double z = p->pane->zoom();
    return QPoint(static_cast<int>((pixel.x() + 0.5) * z), static_cast<int>((pixel.y() + 0.5) * z));
}

} // namespace

class PictureTest : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    std::unique_ptr<fixtures::TempDir> files;
    std::string path;

  private Q_SLOTS:
    void init() {
        program = std::make_unique<OwnProgramFolder>();
        files = std::make_unique<fixtures::TempDir>();
        path = *files / "gfx.ssh";
        fixtures::WriteFile(path, PictureFile());
    }
    void cleanup() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        program.reset();
        files.reset();
    }

    // The pointer over a pixel reads it out: index, colour as stored (PS2 alpha 0x40 of 0x80)
    // and as shown (alpha widened to 128), for an indexed and a direct-colour picture.
    void pointerReadsOutThePixelUnderIt_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("palette index 7") << 1 << QPoint(3, 1)
                                         << QString("x 3, y 1 \u00B7 index 7 \u00B7 stored R 70 G "
                                                    "248 B 7 A 64/128 \u00B7 shown R 70 G 248 B 7 "
                                                    "A 128");
        QTest::newRow("32-bit") << 2 << QPoint(5, 2)
                                << QString("x 5, y 2 \u00B7 stored R 21 G 100 B 200 A 64/128 "
                                           "\u00B7 shown R 21 G 100 B 200 A 128");
        QTest::newRow("transparent") << 2 << QPoint(0, 0)
                                     << QString("x 0, y 0 \u00B7 stored R 0 G 100 B 200 A 0/128 "
                                                "\u00B7 shown R 0 G 100 B 200 A 0");
    }
    void pointerReadsOutThePixelUnderIt() {
        QFETCH(int, slot);
        QFETCH(QPoint, pixel);
        QFETCH(QString, expected);
        Viewer v(path);
        v->PreviewSlot(slot);
        gui::previewdialog* p = v->preview();
        p->pane->setZoom(8);
        QTest::mouseMove(p->p1, CentreOf(p, pixel));
        QTRY_COMPARE(p->readOut->text(), expected);
        // Off the picture, nothing is read out.
        QTest::mouseMove(p->p1, CentreOf(p, {9, 9}));
        QTRY_COMPARE(p->readOut->text(), QString());
    }

    // Ctrl+C in the picture window and in the list: a PNG with the alpha, and the picture.
    void copyPutsThePictureWithItsAlphaOnTheClipboard() {
        Viewer v(path);
        v->PreviewSlot(2);
        for (QWidget* from : {static_cast<QWidget*>(v->preview()), static_cast<QWidget*>(v->lv)}) {
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(from, Qt::Key_C, Qt::ControlModifier);
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            QVERIFY(data);
            QVERIFY(data->hasFormat("image/png"));
            const QImage png = QImage::fromData(data->data("image/png"), "PNG");
            QCOMPARE(png.size(), QSize(8, 4));
            QVERIFY(png.hasAlphaChannel());
            QCOMPARE(png.pixel(5, 2), qRgba(21, 100, 200, 128));
            QCOMPARE(qAlpha(png.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(png.pixel(1, 0)), 255);
            const QImage image = qvariant_cast<QImage>(data->imageData());
            QCOMPARE(image.convertToFormat(QImage::Format_ARGB32).pixel(5, 2),
                     qRgba(21, 100, 200, 128));
        }
    }

    // Up, Down, Page Up, Page Down, Home and End on the picture window move the viewer's
    // current row and show its slot; the picture follows once the key is released.
    void slotKeysOnThePictureWindowStepThroughTheList() {
        Viewer v(path);
        gui::previewdialog* p = v->preview();
        p->pane->setFocus();
        QTest::keyPress(p->pane, Qt::Key_Down);
        QCOMPARE(v->lv->currentIndex().row(), 1);
        QCOMPARE(p->windowTitle(), QString("gfx.ssh - slot 1 (idx8)")); // not yet
        QTest::keyRelease(p->pane, Qt::Key_Down);
        QCOMPARE(p->windowTitle(), QString("gfx.ssh - slot 2 (rgba)"));
        QCOMPARE(p->pane->picture().size(), QSize(8, 4));
        const std::pair<Qt::Key, int> steps[] = {
            {Qt::Key_End, 3}, {Qt::Key_Up, 2}, {Qt::Key_Home, 0}, {Qt::Key_PageDown, 3},
            {Qt::Key_PageUp, 0}};
        for (const auto& [key, row] : steps) {
            QTest::keyClick(p->pane, key);
            QCOMPARE(v->lv->currentIndex().row(), row);
            QCOMPARE(p->windowTitle(), v->PreviewTitle(row + 1));
        }
        // The zoom keys of the list drive the picture window.
        v->lv->setFocus();
        QTest::keyClick(v->lv, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(p->pane->zoom(), 1.0);
        QCOMPARE(p->zoomMode(), gui::PicturePane::ZoomMode::Fixed);
        QTest::keyClick(v->lv, Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(p->pane->zoom() > 1.0);
        QTest::keyClick(v->lv, Qt::Key_9, Qt::ControlModifier);
        QCOMPARE(p->zoomMode(), gui::PicturePane::ZoomMode::Fit);
    }

    // A palette slot shows its palette as swatches; the "Palette" toggle shows the palette of
    // a picture; the pointer over a swatch reads out its index and colour.
    void palettesShowAsSwatches() {
        Viewer v(path);
        gui::previewdialog* p = v->preview();
        v->PreviewSlot(3);
        QCOMPARE(p->pages->currentIndex(), 1);
        QCOMPARE(p->paletteView->colours().size(), std::size_t{4});
        QCOMPARE(p->paletteView->colours()[2], QColor(2, 4, 6, 128));
        QVERIFY(p->info->text().contains("4 colours"));
        QTest::mouseMove(p->paletteView, p->paletteView->swatchRect(2).center());
        QTRY_COMPARE(p->readOut->text(),
                     QString("index 2 \u00B7 stored R 2 G 4 B 6 A 64/128 \u00B7 shown R 2 G 4 B 6 "
                             "A 128"));

        v->PreviewSlot(1);
        QCOMPARE(p->pages->currentIndex(), 0);
        QVERIFY(p->actPalette->isEnabled());
        p->actPalette->setChecked(true);
        QCOMPARE(p->pages->currentIndex(), 1);
        QCOMPARE(p->paletteView->colours().size(), std::size_t{16});
        QCOMPARE(p->EntryText(7), QString("index 7 \u00B7 stored R 70 G 248 B 7 A 64/128 \u00B7 "
                                          "shown R 70 G 248 B 7 A 128"));
        // A picture without a palette: the toggle has nothing to show.
        v->PreviewSlot(2);
        QVERIFY(!p->actPalette->isEnabled());
        QCOMPARE(p->pages->currentIndex(), 0);
    }

    // The level selector shows each mipmap at its own size, read out from its own pixels.
    void mipmapLevelsShowAtTheirOwnSize() {
        Viewer v(path);
        gui::previewdialog* p = v->preview();
        v->PreviewSlot(2);
        QCOMPARE(p->levelBox->count(), 2);
        QCOMPARE(p->levelBox->itemText(1), QString("Level 1: 4 x 2"));
        // On the toolbar, the selector shows and hides through its action.
        auto selectorShown = [p] {
            for (QAction* a : p->zoomBar->actions())
                if (p->zoomBar->widgetForAction(a) == p->levelBox)
                    return a->isVisible();
            return false;
        };
        QVERIFY(selectorShown());
        p->pane->setZoom(4);
        p->setLevel(1);
        QCOMPARE(p->pane->picture().size(), QSize(4, 2));
        QCOMPARE(p->pane->zoom(), 4.0);
        QCOMPARE(p->p1->size(), QSize(16, 8));
        QCOMPARE(p->PixelText({3, 1}), QString("x 3, y 1 \u00B7 stored R 57 G 60 B 70 A 128/128 "
                                               "\u00B7 shown R 57 G 60 B 70 A 255"));
        QVERIFY(p->info->text().contains("level 1: 4 x 2"));
        // The next slot starts at its first level; one without mipmaps has no selector.
        v->PreviewSlot(4);
        QCOMPARE(p->level(), 0);
        QVERIFY(!p->levelBox->isEnabled());
        QVERIFY(!selectorShown());
    }

    // The alpha view paints alpha as grey; the background shows through transparent pixels.
    void alphaViewAndBackgrounds() {
        Viewer v(path);
        gui::previewdialog* p = v->preview();
        v->PreviewSlot(2);
        p->pane->setZoom(4);
        const QPoint transparent = CentreOf(p, {0, 0});
        auto shownAt = [&](QPoint at) { return p->p1->grab().toImage().pixel(at); };
        const std::pair<std::optional<QColor>, QRgb> backgrounds[] = {
            {QColor(Qt::black), qRgb(0, 0, 0)},
            {QColor(Qt::white), qRgb(255, 255, 255)},
            {QColor(12, 34, 56), qRgb(12, 34, 56)}};
        for (const auto& [colour, expected] : backgrounds) {
            p->setBackground(colour);
            QCOMPARE(shownAt(transparent), expected);
        }
        p->setBackground(std::nullopt);
        QVERIFY(p->actBackChecker->isChecked());
        const QRgb checker = shownAt(transparent);
        QVERIFY(checker == qRgb(0xCC, 0xCC, 0xCC) || checker == qRgb(0x99, 0x99, 0x99));

        p->actAlpha->setChecked(true);
        QCOMPARE(shownAt(CentreOf(p, {5, 2})), qRgb(128, 128, 128));
        QCOMPARE(shownAt(transparent), qRgb(0, 0, 0));
        QCOMPARE(shownAt(CentreOf(p, {1, 0})), qRgb(255, 255, 255));
        // The read-out and the clipboard keep the colours.
        QCOMPARE(p->pane->picture().pixel(5, 2), qRgba(21, 100, 200, 128));
        p->actAlpha->setChecked(false);
        QCOMPARE(shownAt(CentreOf(p, {1, 0})), qRgb(1, 100, 200));
    }

    // The background chosen comes back in the next window, a colour chosen in the colour
    // dialog included; the checkerboard chosen over a remembered colour comes back too.
    void backgroundChoiceIsRemembered_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<std::optional<QColor>>("expected");
        QTest::newRow("black") << "actBackBlack" << std::optional<QColor>(QColor(Qt::black));
        QTest::newRow("white") << "actBackWhite" << std::optional<QColor>(QColor(Qt::white));
        QTest::newRow("a colour chosen")
            << "actBackColour" << std::optional<QColor>(QColor(12, 34, 56));
        QTest::newRow("checkerboard") << "actBackChecker" << std::optional<QColor>();
    }
    void backgroundChoiceIsRemembered() {
        QFETCH(QString, action);
        QFETCH(std::optional<QColor>, expected);
        {
            // Nothing remembered: the checkerboard.
            Viewer v(path);
            QVERIFY(v->preview()->actBackChecker->isChecked());
            QVERIFY(!v->preview()->pane->view()->background());
        }
        gui::SetPictureBackground(QColor(1, 2, 3));
        {
            Viewer v(path);
            QCOMPARE(v->preview()->pane->view()->background(), std::optional<QColor>(QColor(1, 2, 3)));
            auto* chosen = v->preview()->findChild<QAction*>(action);
            QVERIFY(chosen);
            // The colour dialog is answered with the colour once it shows.
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
                    dialog->setCurrentColor(*expected);
                    dialog->accept();
                }
            });
            answer.start(20);
            chosen->trigger();
            QCOMPARE(v->preview()->pane->view()->background(), expected);
            v->close();
        }
        Viewer v(path);
        QCOMPARE(v->preview()->pane->view()->background(), expected);
        QVERIFY(v->preview()->findChild<QAction*>(action)->isChecked());
        v->PreviewSlot(2);
        v->preview()->pane->setZoom(4);
        const QRgb transparent = v->preview()->p1->grab().toImage().pixel(CentreOf(v->preview(), {0, 0}));
        if (expected)
            QCOMPARE(transparent, expected->rgb());
    }
};

QTEST_MAIN(PictureTest)
#include "tst_picture.moc"
