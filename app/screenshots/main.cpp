// Starts the desktop program with a viewer open on a generated SSH file and writes pictures
// of the windows: main-idle.png (the main window before a file is open, with its hint and
// a recent file), main.png (the main window), menu.png (its SSH menu), viewer.png,
// viewer-thumbnails.png (the viewer's thumbnail view), preview.png
// and screen.png (the whole screen: a viewer beside the strip), pane-large.png and
// pane-small.png (a 1024 x 1024 and an 8 x 8 slot in the picture window), pane-alpha.png (a
// slot with transparent pixels over the checkerboard), picture-palette.png and
// picture-alpha.png (that slot's palette as swatches, and its alpha channel alone, each with
// the read-out under the pointer), unpack-cancelled.png (the progress
// window after Cancel), unpack-result.png (the strip with the result line of that run),
// editor-replaced.png (a viewer and its picture window after a slot's picture was replaced:
// the slot marked in the list, the title with "*", the picture as it reads back with its
// PSNR), filed.png (the two-path form of a palette tool) and archive-window.png (the window
// of a BIG archive, its members listed with what each holds).
// Used by scripts/screenshot under a virtual display with a window manager.
//
//   morvane_screenshots OUTPUT_FOLDER

#include "fixtures/BigBuilder.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"

#include "qtshared/AppSettings.h"
#include "qtshared/FileDialog.h"
#include "qtshared/MessageBoxes.h"
#include "ssh/Compression.h"
#include "ssh/ImageWriters.h"
#include "app/Form1.h"
#include "app/filed.h"
#include "app/status.h"
#include "support/FileOps.h"
#include "viewer/BigArchiveWindow.h"
#include "viewer/PicturePane.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace morvane;

namespace {
void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(const QPixmap& picture, const QString& path) {
    const bool ok = picture.save(path, "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), picture.width(),
                picture.height());
    return ok;
}

// A file with a few slots of different sizes; slot 1 is the largest.
fixtures::SshSpec DemoFile() {
    fixtures::SshSpec spec;
    const struct {
        const char* name;
        int w, h;
    } slots[] = {{"logo", 160, 96},   {"bgnd", 128, 64}, {"btn1", 64, 24},  {"btn2", 64, 24},
                 {"font", 128, 32},   {"icon", 32, 32},  {"cur ", 16, 16},  {"map1", 96, 96},
                 {"map2", 96, 96},    {"pal ", 16, 16},  {"hud ", 128, 16}, {"arw1", 8, 8},
                 {"arw2", 8, 8},      {"sel ", 48, 12},  {"bar ", 100, 8},  {"glow", 128, 128},
                 {"huge", 1024, 1024}};
    for (const auto& s : slots)
        spec.slots.push_back(fixtures::ImageSlot(s.name, static_cast<std::int16_t>(s.w),
                                                 static_cast<std::int16_t>(s.h)));
    // "glow": alpha rising with the palette index (PS2 alpha, 0x80 opaque), so that the
    // picture fades into the checkerboard from its top-left corner.
    auto& glow = spec.slots[15].palette.data;
    for (int e = 0; e < 256; ++e)
        glow[4 * e + 3] = static_cast<std::uint8_t>(std::min(0x80, e / 2));
    return spec;
}

// Folder of SSH files for the cancelled unpack.
void WriteCorpus(const std::string& folder) {
    fixtures::SshSpec spec;
    for (int s = 0; s < 24; ++s)
        spec.slots.push_back(fixtures::ImageSlot("s" + std::to_string(10 + s), 256, 256));
    std::filesystem::create_directories(folder);
    for (int f = 0; f < 600; ++f)
        fixtures::WriteFile(folder + "/file" + std::to_string(f) + ".ssh", spec.bytes());
}

int SlotNamed(const gui::frmSSH& viewer, const char* name) {
    for (std::size_t i = 0; i < viewer.container().entries.size(); ++i)
        if (std::string(viewer.container().entries[i].name.begin(),
                        viewer.container().entries[i].name.end()) == name)
            return static_cast<int>(i) + 1;
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("out/screenshots");
    QDir().mkpath(out);

    fixtures::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(ProgramFolder()) / "bmp_header.bin",
                               dir.path() / "bmp_header.bin");
    SetProgramFolder(dir.str());
    gui::UseSettingsFile(QString::fromStdString(dir / "settings.ini"));
    const std::string path = dir / "frontend.ssh";
    fixtures::WriteFile(path, DemoFile().bytes());

    gui::AddRecentFile(QString::fromStdString(path));
    gui::Form1 form;
    QApplication::setWindowIcon(form.windowIcon());
    form.show();
    Settle(300);
    bool ok = Save(form.grab(), out + "/main-idle.png");

    // "Load SSH", with the file prompt answered.
    gui::FileDialog::setAnswerer([&](const gui::FileDialog::Request&) {
        return std::optional<QString>(QString::fromStdString(path));
    });
    form.mnuLoadSSH->trigger();
    gui::FileDialog::setAnswerer({});
    if (form.OpenViewers.isEmpty() || !form.OpenViewers[0]) {
        std::fprintf(stderr, "no viewer opened\n");
        return 1;
    }
    gui::frmSSH* viewer = form.OpenViewers[0];
    Settle(500);

    ok &= Save(form.grab(), out + "/main.png");
    ok &= Save(viewer->grab(), out + "/viewer.png");
    viewer->ShowThumbnails(true);
    Settle(800);
    ok &= Save(viewer->grab(), out + "/viewer-thumbnails.png");
    viewer->ShowThumbnails(false);
    ok &= Save(viewer->preview()->grab(), out + "/preview.png");
    ok &= Save(form.screen()->grabWindow(0), out + "/screen.png");

    // The two-path form of "Flip RGB of palette...", once it has found its place.
    gui::filed::setShownHook([&](gui::filed& d) {
        d.Text1->setText(QStringLiteral("C:/games/menu/frontend.pal"));
        Settle(600);
        ok &= Save(d.grab(), out + "/filed.png");
        d.CancelButton->click();
    });
    form.mnuFlipRGB->trigger();
    gui::filed::setShownHook({});

    form.mnuSSH->popup(
        form.mapToGlobal(QPoint(form.menuBar()->actionGeometry(form.mnuSSH->menuAction()).left(),
                                form.menuBar()->height())));
    Settle(300);
    ok &= Save(form.mnuSSH->grab(), out + "/menu.png");
    form.mnuSSH->hide();

    // The real folder prompt of the BMP export, then the box its Cancel brings up.
    auto grabModal = [&](const QString& name, int ms) {
        QTimer::singleShot(ms, [&ok, name, out] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                std::fprintf(stderr, "no dialog for %s\n", qPrintable(name));
                ok = false;
                return;
            }
            ok &= Save(modal->grab(), out + "/" + name);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
    };
    grabModal(QStringLiteral("export-dialog.png"), 700);
    grabModal(QStringLiteral("cancel-box.png"), 1400);
    viewer->Extract_Selected_BMP();

    // The picture window with a large, a small and a half-transparent slot.
    const struct {
        const char* slot;
        const char* file;
    } panes[] = {
        {"huge", "pane-large.png"}, {"arw1", "pane-small.png"}, {"glow", "pane-alpha.png"}};
    for (const auto& p : panes) {
        viewer->PreviewSlot(SlotNamed(*viewer, p.slot));
        if (std::string(p.slot) == "glow")
            viewer->preview()->pane->setZoom(2.0);
        Settle(600);
        ok &= Save(
            viewer->preview()->screen()->grabWindow(0).copy(viewer->preview()->frameGeometry()),
            out + "/" + p.file);
    }
    ok &= Save(form.screen()->grabWindow(0), out + "/screen-panes.png");

    // The half-transparent slot's palette as swatches and its alpha channel alone, each with
    // the read-out of what is under the pointer.
    gui::previewdialog* preview = viewer->preview();
    preview->resize(560, 400);
    Settle(300);
    auto grabPicture = [&](const QString& name) {
        Settle(500);
        ok &= Save(preview->screen()->grabWindow(0).copy(preview->frameGeometry()),
                   out + "/" + name);
    };
    preview->actPalette->setChecked(true);
    Settle(300);
    QCursor::setPos(
        preview->paletteView->mapToGlobal(preview->paletteView->swatchRect(200).center()));
    grabPicture(QStringLiteral("picture-palette.png"));
    preview->actPalette->setChecked(false);
    preview->actAlpha->setChecked(true);
    Settle(300);
    QCursor::setPos(preview->p1->mapToGlobal(QPoint(150, 90)));
    grabPicture(QStringLiteral("picture-alpha.png"));
    preview->actAlpha->setChecked(false);

    // "logo" replaced by a picture of more colours than its palette holds: quantized into
    // the slot's own 256 colours, shown as it reads back.
    {
        DecodedImage picture;
        picture.width = 160;
        picture.height = 96;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const int d = (x - 80) * (x - 80) + (y - 48) * (y - 48);
                picture.pixels.insert(picture.pixels.end(),
                                      {static_cast<std::uint8_t>(x * 255 / 159),
                                       static_cast<std::uint8_t>(y * 255 / 95),
                                       static_cast<std::uint8_t>(255 - (x + y) * 255 / 254),
                                       static_cast<std::uint8_t>(d < 40 * 40 ? 255 : 160)});
            }
        const std::string replacement = dir / "logo-edited.png";
        fixtures::WriteFile(replacement, EncodePNG(picture));
        const int logo = SlotNamed(*viewer, "logo");
        viewer->lv->setCurrentIndex(viewer->lv->model()->index(logo - 1, 0));
        preview->pane->setZoom(2.0);
        preview->resize(380, 280);
        viewer->ReplacePicture(logo, QString::fromStdString(replacement));
        Settle(300);
        // The read-out of a pixel as the file built stores it and as it is shown.
        QCursor::setPos(preview->p1->mapToGlobal(QPoint(101, 61)));
        Settle(800);
        ok &= Save(form.screen()->grabWindow(0).copy(
                       viewer->frameGeometry().united(preview->frameGeometry())),
                   out + "/editor-replaced.png");
    }
    // The changes go unsaved when the program closes below.
    gui::MessageBoxes::setAnswerer(
        [](const gui::ShownMessage&) { return gui::SaveAnswer::Discard; });

    // "Unpack all SSH in folder" on 600 files, cancelled a moment after it starts.
    const std::string corpus = dir / "corpus";
    WriteCorpus(corpus);
    gui::status::setRunHook([&](gui::status& s) {
        QTimer::singleShot(120, &s, [&ok, &s, out] {
            s.requestCancel();
            Settle(50);
            ok &= Save(s.grab(), out + "/unpack-cancelled.png");
        });
    });
    gui::FileDialog::setAnswerer([&](const gui::FileDialog::Request&) {
        return std::optional<QString>(QString::fromStdString(corpus + "/select folder"));
    });
    form.mnuUnpackALL->trigger();
    gui::FileDialog::setAnswerer({});
    gui::status::setRunHook({});
    Settle(300);
    ok &= Save(form.grab(), out + "/unpack-result.png");
    std::printf(
        "result line: %s\n",
        qPrintable(
            form.findChild<QWidget*>("ResultLine")->findChild<QLabel*>("resultText")->toolTip()));

    // A BIG archive of a game's front end: shape files, one compressed, and what else such
    // archives hold.
    {
        fixtures::BigSpec big;
        const fixtures::Bytes demo = DemoFile().bytes();
        fixtures::SshSpec small;
        small.slots.push_back(fixtures::ImageSlot("btn1", 64, 24));
        small.slots.push_back(fixtures::ImageSlot("btn2", 64, 24));
        const fixtures::Bytes packed = CompressRefPack(small.bytes());
        fixtures::BigSpec inner;
        inner.members.push_back({"tracks\\alpine.ini", fixtures::BytesOf("[track]\nlaps=3\n")});
        big.members.push_back({"fe\\frontend.ssh", demo});
        big.members.push_back({"fe\\buttons.qfs", packed});
        big.members.push_back({"fe\\fonts.fsh", small.bytes()});
        big.members.push_back({"data\\tracks.big", inner.bytes()});
        big.members.push_back({"data\\strings.txt", fixtures::BytesOf("Start race\nOptions\n")});
        big.members.push_back({"data\\credits.txt", fixtures::BytesOf("Thanks for playing\n")});
        const std::string archive = dir / "frontend.big";
        fixtures::WriteFile(archive, big.bytes());
        form.OpenFile(QString::fromStdString(archive));
        Settle(600);
        if (!form.OpenArchives.isEmpty() && form.OpenArchives.last()) {
            gui::BigArchiveWindow* window = form.OpenArchives.last();
            window->resize(620, 220);
            window->list()->setCurrentIndex(window->IndexOfMember(0));
            Settle(400);
            ok &= Save(window->screen()->grabWindow(0).copy(window->frameGeometry()),
                       out + "/archive-window.png");
        } else {
            ok = false;
        }
    }

    form.close();
    Settle(100);
    return ok ? 0 : 1;
}
