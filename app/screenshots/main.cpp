// Starts the desktop program with a viewer open on a generated SSH file and writes pictures
// of the windows: main.png (the main window), menu.png (its SSH menu), viewer.png, preview.png
// and screen.png (the whole screen). Used by scripts/screenshot under a virtual display.
//
//   morvane_screenshots OUTPUT_FOLDER

#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"

#include "app/FileDialog.h"
#include "app/Form1.h"
#include "support/FileOps.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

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
    } slots[] = {{"logo", 160, 96}, {"bgnd", 128, 64}, {"btn1", 64, 24},  {"btn2", 64, 24},
                 {"font", 128, 32}, {"icon", 32, 32},  {"cur ", 16, 16},  {"map1", 96, 96},
                 {"map2", 96, 96},  {"pal ", 16, 16},  {"hud ", 128, 16}, {"arw1", 8, 8},
                 {"arw2", 8, 8},    {"sel ", 48, 12},  {"bar ", 100, 8}};
    for (const auto& s : slots)
        spec.slots.push_back(fixtures::ImageSlot(s.name, static_cast<std::int16_t>(s.w),
                                                 static_cast<std::int16_t>(s.h)));
    return spec;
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
    const std::string path = dir / "frontend.ssh";
    fixtures::WriteFile(path, DemoFile().bytes());

    gui::Form1 form;
    QApplication::setWindowIcon(form.windowIcon());
    form.show();
    Settle(300);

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

    bool ok = true;
    ok &= Save(form.grab(), out + "/main.png");
    ok &= Save(viewer->grab(), out + "/viewer.png");
    ok &= Save(viewer->preview()->grab(), out + "/preview.png");
    ok &= Save(form.screen()->grabWindow(0), out + "/screen.png");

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

    form.close();
    Settle(100);
    return ok ? 0 : 1;
}
