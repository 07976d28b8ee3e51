// The viewer as an editor: a slot's picture replaced through the packer, undo and redo, save,
// the unsaved-changes question and the edit cycle through an exported PNG.

#include "GuiTestSupport.h"
#include "fixtures/GeneralRecords.h"
#include "fixtures/RefPackBuilder.h"
#include "fixtures/TestData.h"

#include "app/Form1.h"
#include "qtshared/MessageBoxes.h"
#include "ssh/ImageWriters.h"
#include "ssh/Pack.h"
#include "ssh/PictureFiles.h"
#include "ssh/SSHFile.h"
#include "viewer/SlotEditor.h"
#include "viewer/SlotListModel.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTreeView>
#include <QUndoStack>

#include <filesystem>
#include <memory>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::fixtures;
using gui::frmSSH;

namespace {

// A new 32-bit picture for slot 3, one size larger: the slot grows.
DecodedImage NewRgba() {
    return RgbaPicture(3, 2, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                              {9, 9, 9, 255}, {90, 90, 90, 255}, {250, 250, 250, 10}});
}

// For slot 1: one colour of the shared palette and one that is not in it.
DecodedImage NewIndexed() {
    return RgbaPicture(3, 2, {{10, 20, 30, 255}, {190, 110, 40, 128}, {10, 20, 30, 255},
                              {10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}});
}

std::string WritePng(const std::string& path, const DecodedImage& picture) {
    WriteFile(path, EncodePNG(picture));
    return path;
}

// The file that `mrvn pack` builds from an unpacked folder whose pictures for the given slots
// (1-based) were replaced by the ones given.
ByteBuffer PackedByThePacker(const std::string& source, const std::string& folder,
                             const std::vector<std::pair<int, DecodedImage>>& pictures) {
    std::filesystem::create_directories(folder);
    const ManifestUnpackResult unpacked = UnpackWithManifest(source, folder, ImageFormat::Png);
    const Manifest m = ReadManifest(unpacked.manifestPath);
    for (const auto& [number, picture] : pictures) {
        const int slot = m.entries[static_cast<std::size_t>(number - 1)].slot;
        WritePng(JoinPath(folder, m.slots[static_cast<std::size_t>(slot)].picture->file), picture);
    }
    const std::string out = JoinPath(folder, "packed.out");
    PackManifest(unpacked.manifestPath, out, {});
    return ReadFile(out);
}

QColor Shown(frmSSH* v, int x, int y) {
    return QColor::fromRgba(
        v->preview()->p1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

bool Changed(frmSSH* v, int slot) {
    return v->findChild<gui::SlotListModel*>()->isChanged(slot);
}

} // namespace

class EditorTest : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    std::unique_ptr<TempDir> files;

  private Q_SLOTS:
    void init() {
        program = std::make_unique<OwnProgramFolder>();
        files = std::make_unique<TempDir>();
    }
    void cleanup() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        program.reset();
        files.reset();
    }

    void replaceThenSaveGivesWhatPackGives_data() {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("overTheOpenFile");
        QTest::newRow("stored, save as") << false << false;
        QTest::newRow("RefPack, save as") << true << false;
        QTest::newRow("stored, save over the file") << false << true;
        QTest::newRow("RefPack, save over the file") << true << true;
    }
    void replaceThenSaveGivesWhatPackGives() {
        QFETCH(bool, compressed);
        QFETCH(bool, overTheOpenFile);
        if (overTheOpenFile && WineKeepsOpenFilesInPlace())
            QSKIP("wine does not replace a file held open");
        const std::string path = *files / (compressed ? "edit.qfs" : "edit.fsh");
        WriteFile(path, compressed ? RefPackEncode(PcFile()) : PcFile());
        const ByteBuffer original = ReadFile(path);
        const ByteBuffer expected =
            PackedByThePacker(path, *files / "unpacked", {{1, NewIndexed()}, {3, NewRgba()}});

        Viewer v(path);
        RecordedMessages messages;
        QVERIFY(v->ReplacePicture(3, Q(WritePng(*files / "rgba.png", NewRgba()))));
        QVERIFY(v->ReplacePicture(1, Q(WritePng(*files / "img.png", NewIndexed()))));
        QVERIFY(messages.shown.empty());
        QCOMPARE(v->windowTitle(), Q(path) + "*");
        QVERIFY(Changed(v.w, 1) && !Changed(v.w, 2) && Changed(v.w, 3));
        // Slot 1 is shown as the game will see it: the colour missing from the shared palette
        // is its nearest there, (200, 100, 50, 128), and the viewer says it was mapped.
        const DecodedImage& shown = v->editor()->replaced(1)->result.readBack;
        QCOMPARE(shown.at(1, 0), (Rgba{200, 100, 50, 128}));
        QCOMPARE(shown.at(0, 0), (Rgba{10, 20, 30, 255}));
        QCOMPARE(Shown(v.w, 0, 0), QColor(10, 20, 30, 255));
        QVERIFY2(v->notePanel()->text().contains("mapped"), qPrintable(v->notePanel()->text()));
        QVERIFY(v->preview()->info->text().contains("PSNR"));
        QCOMPARE(ReadFile(path), original); // nothing written yet

        std::string out = path;
        if (overTheOpenFile) {
            v->actSave->trigger();
        } else {
            out = *files / (compressed ? "saved.qfs" : "saved.fsh");
            ScriptedDialogs dialogs;
            dialogs.choose(out);
            v->actSaveAs->trigger();
            QCOMPARE(dialogs.requests.size(), 1u);
            QCOMPARE(ReadFile(path), original);
        }
        QVERIFY2(messages.shown.empty(), messages.shown.empty() ? "" : qPrintable(messages.shown[0].text));
        QCOMPARE(ReadFile(out), expected);
        // The viewer goes on with the file written, with nothing left to save.
        QCOMPARE(v->windowTitle(), Q(out));
        QCOMPARE(v->filePath(), Q(out));
        QVERIFY(!v->editor()->modified() && !Changed(v.w, 1) && !Changed(v.w, 3));
        QCOMPARE(v->container().path, out);
        QCOMPARE(v->lv->model()->rowCount(), 3);
    }

    void lossyTypeSaysItsPsnrAndExactOneSaysNone() {
        // A 16-bit 5:6:5 slot cannot hold every colour: the info line gives the PSNR.
        RecordFile f;
        f.magic = "SHPI";
        Record r{.id = 0x78, .width = 2, .height = 1, .last = true};
        r.data = BytesOf({0, 0, 0xFF, 0xFF});
        f.slots.push_back({"r565", {r}});
        const std::string path = *files / "565.fsh";
        WriteFile(path, f.bytes());
        Viewer v(path);
        QVERIFY(v->ReplacePicture(1, Q(WritePng(*files / "p.png",
                                                 RgbaPicture(2, 1, {{3, 3, 3, 255}, {255, 255, 255, 255}})))));
        QVERIFY2(v->preview()->info->text().contains("PSNR"), qPrintable(v->preview()->info->text()));
        // The picture as decoded from the record: 3 has no 5-bit value of its own.
        QVERIFY(Shown(v.w, 0, 0) != QColor(3, 3, 3, 255));
        QCOMPARE(Shown(v.w, 1, 0), QColor(255, 255, 255, 255));

        const std::string path32 = *files / "32.fsh";
        WriteFile(path32, PcFile());
        Viewer w(path32);
        QVERIFY(w->ReplacePicture(3, Q(WritePng(*files / "n.png", NewRgba()))));
        w->lv->setCurrentIndex(w->lv->model()->index(2, 0));
        w->PreviewSlot(3);
        QVERIFY(!w->preview()->info->text().contains("PSNR"));
        QCOMPARE(w->editor()->replaced(3)->result.readBack.at(2, 1), (Rgba{250, 250, 250, 10}));
        QCOMPARE(Shown(w.w, 1, 1), QColor(90, 90, 90, 255));
    }

    // The read-out of a replaced slot gives what the file built stores, not only what is
    // shown: the shared palette's entry of an 8-bit pixel, the 16-bit word of a 5:6:5 one
    // (R 16, G 32, B 1 is 0x8401, and 132, 130, 8 in 8 bits a channel).
    void replacedSlotReadsOutWhatTheFileStores_data() {
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("8-bit on a shared palette")
            << true
            << QString("x 1, y 0 \u00B7 index 1 \u00B7 stored R 200 G 100 B 50 A 128 \u00B7 shown R "
                       "200 G 100 B 50 A 128");
        QTest::newRow("16-bit 5:6:5")
            << false << QString("x 0, y 0 \u00B7 stored 0x8401: R 16/31 G 32/63 B 1/31 \u00B7 shown");
    }
    void replacedSlotReadsOutWhatTheFileStores() {
        QFETCH(bool, indexed);
        QFETCH(QString, expected);
        std::string path = *files / "pc.fsh";
        if (indexed) {
            WriteFile(path, PcFile());
        } else {
            RecordFile f;
            f.magic = "SHPI";
            Record r{.id = 0x78, .width = 2, .height = 1, .last = true};
            r.data = BytesOf({0, 0, 0xFF, 0xFF});
            f.slots.push_back({"r565", {r}});
            WriteFile(path, f.bytes());
        }
        Viewer v(path);
        RecordedMessages messages;
        const DecodedImage picture =
            indexed ? NewIndexed() : RgbaPicture(2, 1, {{132, 130, 8, 255}, {255, 255, 255, 255}});
        QVERIFY(v->ReplacePicture(1, Q(WritePng(*files / "new.png", picture))));
        QVERIFY(messages.shown.empty());
        const QPoint pixel = indexed ? QPoint(1, 0) : QPoint(0, 0);
        const QString text = v->preview()->PixelText(pixel);
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        // The pointer over that pixel says the same (the first move into a window only
        // enters it).
        v->preview()->pane->setZoom(4);
        QTest::mouseMove(v->preview()->p1, QPoint(1, 1));
        QTest::mouseMove(v->preview()->p1, QPoint(pixel.x() * 4 + 2, 2));
        QTRY_COMPARE(v->preview()->readOut->text(), text);
    }

    void undoAndRedo() {
        const std::string path = *files / "undo.fsh";
        WriteFile(path, PcFile());
        Viewer v(path);
        v->lv->setCurrentIndex(v->lv->model()->index(2, 0));
        const QColor stored = Shown(v.w, 0, 0);
        QCOMPARE(stored, QColor(3, 2, 1, 255)); // stored B, G, R, A
        const DecodedImage second = RgbaPicture(3, 2, {{7, 7, 7, 255}, {}, {}, {}, {}, {}});
        QVERIFY(v->ReplacePicture(3, Q(WritePng(*files / "a.png", NewRgba()))));
        QVERIFY(v->ReplacePicture(3, Q(WritePng(*files / "b.png", second))));
        QCOMPARE(Shown(v.w, 0, 0), QColor(7, 7, 7, 255));
        QCOMPARE(v->actUndo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(v->actRedo->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        QCOMPARE(v->actSave->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(v->actSaveAs->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));

        v->actUndo->trigger();
        QCOMPARE(Shown(v.w, 0, 0), QColor(255, 0, 0, 255));
        QVERIFY(v->editor()->modified());
        v->actUndo->trigger();
        QCOMPARE(Shown(v.w, 0, 0), stored);
        QCOMPARE(v->preview()->p1->pixmap().size(), QSize(2, 2));
        QVERIFY(!v->editor()->modified() && !Changed(v.w, 3));
        QCOMPARE(v->windowTitle(), Q(path));
        QVERIFY(!v->actUndo->isEnabled() && !v->actSave->isEnabled());

        v->actRedo->trigger();
        QCOMPARE(Shown(v.w, 0, 0), QColor(255, 0, 0, 255));
        QVERIFY(v->editor()->modified() && Changed(v.w, 3));
        QCOMPARE(v->windowTitle(), Q(path) + "*");
        v->actRedo->trigger();
        QCOMPARE(Shown(v.w, 0, 0), QColor(7, 7, 7, 255));
        QVERIFY(!v->actRedo->isEnabled());

        // Saved after an undo: the file holds the first picture.
        v->actUndo->trigger();
        RecordedMessages messages;
        const std::string out = *files / "undone.fsh";
        ScriptedDialogs dialogs;
        dialogs.choose(out);
        v->actSaveAs->trigger();
        QVERIFY(messages.shown.empty());
        SSHContainer saved;
        OpenSSH(out, saved);
        QCOMPARE(PictureHash(DecodeSlot(saved, 3)), PictureHash(NewRgba()));
    }

    void unsavedChangesQuestion_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("written");
        QTest::newRow("Save") << int(gui::SaveAnswer::Save) << true << true;
        QTest::newRow("Discard") << int(gui::SaveAnswer::Discard) << true << false;
        QTest::newRow("Cancel") << int(gui::SaveAnswer::Cancel) << false << false;
    }
    void unsavedChangesQuestion() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, written);
        if (written && WineKeepsOpenFilesInPlace())
            QSKIP("wine does not replace a file held open");
        const std::string path = *files / "ask.fsh";
        WriteFile(path, PcFile());
        const ByteBuffer original = ReadFile(path);
        Viewer v(path);
        {
            // No changes: no question.
            Answers none(gui::SaveAnswer::Cancel);
            QVERIFY(v->ConfirmClose());
            QVERIFY(none.asked.isEmpty());
        }
        QVERIFY(v->ReplacePicture(3, Q(WritePng(*files / "n.png", NewRgba()))));
        Answers answers(static_cast<gui::SaveAnswer>(answer));
        QPointer<gui::previewdialog> preview = v->preview();
        v->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(answers.asked.size(), 1);
        QVERIFY(answers.asked[0].contains("ask.fsh"));
        QCOMPARE(v.w.isNull(), closes);
        QCOMPARE(preview.isNull() || !preview->isVisible(), closes);
        if (written) {
            SSHContainer saved;
            OpenSSH(path, saved);
            QCOMPARE(PictureHash(DecodeSlot(saved, 3)), PictureHash(NewRgba()));
        } else {
            QCOMPARE(ReadFile(path), original);
        }
        if (!closes)
            QVERIFY(v->editor()->modified());
    }

    void closingTheStripAsksForEachChangedViewer() {
        const std::string path = *files / "strip.fsh";
        WriteFile(path, PcFile());
        auto* strip = new gui::Form1();
        strip->show();
        QPointer<frmSSH> v = strip->OpenFile(Q(path));
        QVERIFY(v);
        QVERIFY(v->ReplacePicture(3, Q(WritePng(*files / "n.png", NewRgba()))));
        {
            Answers cancel(gui::SaveAnswer::Cancel);
            QVERIFY(!strip->close());
            QCOMPARE(cancel.asked.size(), 1);
            QVERIFY(strip->isVisible() && v && v->isVisible());
        }
        Answers discard(gui::SaveAnswer::Discard);
        QVERIFY(strip->close());
        QCOMPARE(discard.asked.size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(v.isNull());
        delete strip;
    }

    void pictureThatCannotBeUsedChangesNothing() {
        const std::string path = *files / "bad.fsh";
        WriteFile(path, PcFile());
        Viewer v(path);
        RecordedMessages messages;
        const std::string notPicture = *files / "not.png";
        WriteFile(notPicture, BytesOf({'n', 'o', 't'}));
        QVERIFY(!v->ReplacePicture(3, Q(notPicture)));
        // The palette slot holds no picture.
        QVERIFY(!v->ReplacePicture(2, Q(WritePng(*files / "ok.png", NewRgba()))));
        QCOMPARE(messages.shown.size(), 2u);
        QVERIFY(messages.shown[0].text.contains("not.png"));
        QVERIFY(messages.shown[1].text.contains("slot 2"));
        QVERIFY(!v->editor()->modified());
        QCOMPARE(v->windowTitle(), Q(path));
    }

    void exportForEditingThenReplaceFromTheExportedFile() {
        const std::string path = *files / "cycle.fsh";
        WriteFile(path, PcFile());
        Viewer v(path);
        v->lv->setCurrentIndex(v->lv->model()->index(2, 0));
        ScriptedDialogs dialogs;
        const std::string png = *files / "work/slot3.png";
        std::filesystem::create_directories(*files / "work");
        dialogs.choose(png);
        v->actExportForEditing->trigger();
        QCOMPARE(dialogs.requests.size(), 1u);
        QCOMPARE(dialogs.requests[0].fileName, QString("cycle.fsh_rgba.png"));
        QCOMPARE(v->ExportedFile(3), Q(png));
        // The PNG holds the slot with its alpha as stored (pixel (1, 0) is fully clear).
        SSHContainer whole;
        OpenSSH(path, whole);
        QCOMPARE(PictureHash(ReadPictureFile(png)), PictureHash(DecodeSlot(whole, 3)));

        // Edited in another program, then taken back in one step.
        WritePng(png, NewRgba());
        v->actReplaceFromExported->trigger();
        QVERIFY(v->editor()->modified());
        QCOMPARE(Shown(v.w, 0, 0), QColor(255, 0, 0, 255));
        QCOMPARE(dialogs.requests.size(), 1u); // no second question
    }
};

QTEST_MAIN(EditorTest)
#include "tst_editor.moc"
