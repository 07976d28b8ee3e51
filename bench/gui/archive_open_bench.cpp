// Opens a BIG archive of many members in the archive window several times and prints, for
// each run, the time from the start of Load until every member is listed (its type told from
// its first bytes) and the list has been painted; then a sort by size and by type, and the
// time to open one shape member in a viewer (read in place from the archive, slot 1 painted).
//
//   morvane_archive_open_bench [MEMBERS [RUNS]]     defaults: 100000 members, 5 runs
//
// Run it with QT_QPA_PLATFORM=offscreen (or under a display). Every tenth member is a small
// shape file, the others short text; the archive's page cache is warm after the first run.

#include "fixtures/BigBuilder.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"

#include "support/FileOps.h"
#include "viewer/BigArchiveWindow.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace morvane;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int members = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    fixtures::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(ProgramFolder()) / "bmp_header.bin",
                               dir.path() / "bmp_header.bin");
    SetProgramFolder(dir.str());

    fixtures::SshSpec shape;
    shape.slots.push_back(fixtures::ImageSlot("logo", 32, 32));
    const fixtures::Bytes shapeBytes = shape.bytes();
    fixtures::BigSpec spec;
    spec.members.reserve(static_cast<std::size_t>(members));
    for (int i = 0; i < members; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "art\\%03d\\file%06d.%s", i % 1000, i,
                      i % 10 == 0 ? "fsh" : "txt");
        spec.members.push_back({name, i % 10 == 0 ? shapeBytes
                                                  : fixtures::BytesOf("member " + std::to_string(i))});
    }
    const std::string path = dir / "many.big";
    fixtures::WriteFile(path, spec.bytes());
    spec = {};
    std::printf("archive: %d members, %lld bytes\n", members,
                static_cast<long long>(std::filesystem::file_size(path)));

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto* window = new gui::BigArchiveWindow(nullptr);
        QElapsedTimer timer;
        timer.start();
        window->Load(QString::fromStdString(path));
        const double loaded = timer.nsecsElapsed() / 1e6;
        window->show();
        QApplication::processEvents();
        window->list()->viewport()->repaint();
        const double shown = timer.nsecsElapsed() / 1e6;
        bool ok = window->memberModel()->rowCount() == members &&
                  window->listing().members[0].kind == MemberKind::Shape &&
                  window->listing().members[1].kind == MemberKind::Other;
        QElapsedTimer step;
        step.start();
        window->list()->sortByColumn(gui::BigMemberModel::SizeColumn, Qt::DescendingOrder);
        const double bySize = step.nsecsElapsed() / 1e6;
        step.restart();
        window->list()->sortByColumn(gui::BigMemberModel::TypeColumn, Qt::AscendingOrder);
        const double byType = step.nsecsElapsed() / 1e6;

        // The last shape member, whose bytes lie at the end of the archive.
        const int last = (members - 1) / 10 * 10;
        step.restart();
        auto* viewer = new gui::frmSSH(nullptr);
        viewer->Load_Member(QString::fromStdString(path), last);
        viewer->show();
        QApplication::processEvents();
        viewer->preview()->repaint();
        const double member = step.nsecsElapsed() / 1e6;
        ok = ok && viewer->preview()->p1->pixmap().size() == QSize(32, 32);
        std::printf("run %d: Load %.1f ms, listed on screen %.1f ms; sorted by size %.1f ms, by "
                    "type %.1f ms; member %d in a viewer %.1f ms%s\n",
                    run + 1, loaded, shown, bySize, byType, last + 1, member,
                    ok ? "" : "  (WRONG RESULT)");
        delete viewer;
        delete window;
        QApplication::processEvents();
        if (!ok)
            return 1;
        times.push_back(shown);
    }
    std::sort(times.begin(), times.end());
    std::printf("listed: median %.1f ms, best %.1f ms, worst %.1f ms\n", times[times.size() / 2],
                times.front(), times.back());
    return 0;
}
