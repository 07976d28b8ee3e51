// BIG archives in the desktop program: the archive window lists the members with what each
// holds, a shape member opens in a viewer read straight from the archive, its exports are
// those of the file it holds, and Save writes the edited member back into the archive as the
// packer and the archive writer would.

#include "GuiTestSupport.h"
#include "fixtures/BigBuilder.h"
#include "fixtures/FolderContents.h"
#include "fixtures/GeneralRecords.h"
#include "fixtures/RefPackBuilder.h"
#include "fixtures/TestData.h"

#include "app/Form1.h"
#include "qtshared/MessageBoxes.h"
#include "ssh/ImageWriters.h"
#include "ssh/Pack.h"
#include "ssh/SSHFile.h"
#include "support/Platform.h"
#include "support/Progress.h"
#include "unpack/PackBIG.h"
#include "viewer/BigArchiveWindow.h"
#include "viewer/SlotEditor.h"
#include "viewer/frmSSH.h"
#include "viewer/previewdialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <memory>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::fixtures;
using gui::BigArchiveWindow;
using gui::BigMemberModel;
using gui::Form1;
using gui::frmSSH;

namespace {

// The archive of every test: members of each kind, padded as many packers leave them, with
// bytes before the first member and after the last.
BigSpec InnerArchive() {
    // The shape comes second, so the test of nested saving reaches it as member 1. The two bytes
    // after it and the three-byte trailer make a rebuilt archive differ if the writer drops or
    // changes such filler.
    BigSpec inner;
    inner.magic = "BIG4";
    inner.members.push_back({"x.txt", BytesOf(std::string("inner"))});
    inner.members.push_back({"art\\deep.fsh", PcFile(), std::nullopt, std::nullopt, Bytes(2, 0)});
    inner.trailer = Bytes(3, 0xEE);
    return inner;
}

// Builds the same spec on each call, so a test can take member bytes from a fresh copy and compare
// them with what init() wrote to disk.
BigSpec Archive() {
    const BigSpec inner = InnerArchive();
    BigSpec spec;
    spec.magic = "BIGF";
    spec.sizeLittleEndian = true;
    // These four bytes sit between the directory and the first member. They belong to no member,
    // so only a comparison of the whole archive notices when a save loses them.
    spec.afterDirectory = BytesOf(std::string("L231"));
    spec.members.push_back({"art\\car.fsh", PcFile()});
    // Slot 1, "logo", is 8 by 4 pixels. The test with two viewers replaces it with a picture of
    // the same 32 pixels.
    spec.members.push_back({"art\\menu.ssh", SpecOf({{"logo", 8, 4}, {"bgnd", 4, 4}}).bytes(),
                            std::nullopt, std::nullopt, Bytes(3, 0)});
    // The same shape as the car member, but compressed, so a viewer on it has to unpack before it
    // can read slots.
    spec.members.push_back({"art\\packed.qfs", RefPackEncode(PcFile())});
    spec.members.push_back({"data\\inner.big", inner.bytes(), std::nullopt, std::nullopt,
                            Bytes(5, 0)});
    spec.members.push_back({"readme.txt", BytesOf(std::string("drive safely"))});
    // A member of size 0 still has a directory entry and a row of its own, and it must sort first
    // by size.
    spec.members.push_back({"empty.dat", {}});
    spec.trailer = Bytes(7, 0);
    return spec;
}

// The values are the positions in Archive(): Car is 0 and Empty is 5. They also serve as directory
// indexes and as rows of the member model, so a member added or moved there must be added or moved
// here too.
enum Member { Car, Menu, Packed, Inner, Readme, Empty };

// The folder that an unpack of the archive gives: each member under its name.
void UnpackInto(const BigSpec& spec, const std::string& folder) {
    // Padding and trailer are not written out, since a folder has no place for them. That is why
    // the packs that follow name an archive to be like.
    for (const BigMember& m : spec.members) {
        std::string name = m.name;
        // Directory names use backslashes, which are ordinary characters in a file name on some
        // systems. "art\car.fsh" has to become "art/car.fsh" to land in a subfolder.
        std::replace(name.begin(), name.end(), '\\', '/');
        std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
        WriteFile(folder + "/" + name, m.data);
    }
}

// The member file that `mrvn pack` builds for it with the picture of slot `number` replaced.
ByteBuffer PackedMember(const std::string& member, const std::string& folder,
                        const DecodedImage& picture, int number = 3) {
    // Goes the long way round through files: unpack the member to PNGs and a manifest, overwrite
    // one PNG, pack again. Callers give each member a folder of its own, because the pictures, the
    // manifest and packed.out all land there.
    std::filesystem::create_directories(folder);
    const ManifestUnpackResult unpacked = UnpackWithManifest(member, folder, ImageFormat::Png);
    const Manifest m = ReadManifest(unpacked.manifestPath);
    // `number` counts from 1 as in the viewer, the entries from 0: slot 3 is entries[2]. The entry
    // then gives the index into `slots`, which need not equal its own position.
    const int slot = m.entries[static_cast<std::size_t>(number - 1)].slot;
    // The chosen slot must have a picture, as the optional is dereferenced unchecked. Keeping the
    // file name lets the manifest find the new picture without being edited.
    WriteFile(JoinPath(folder, m.slots[static_cast<std::size_t>(slot)].picture->file),
              EncodePNG(picture));
    const std::string out = JoinPath(folder, "packed.out");
    PackManifest(unpacked.manifestPath, out, {});
    return ReadFile(out);
}

// A new 32-bit picture for slot 3 of PcFile, larger: the member grows and the ones after it
// move.
DecodedImage NewRgba() {
    // Six pixels for 3 by 2, with alpha values from 0 to 255, so a save that flattens or drops
    // transparency shows up when the pixels are compared.
    return RgbaPicture(3, 2, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                              {9, 9, 9, 255}, {90, 90, 90, 255}, {250, 250, 250, 10}});
}

// PackBIG wants a sink for its progress. This one ignores all reports and never cancels, so the
// pack runs to its end.
class NoProgress final : public ProgressSink {
  public:
    void setMaximum(ProgressBar, int) override {}
    void setValue(ProgressBar, int) override {}
    void setLabel(ProgressBar, const std::string&) override {}
    void show() override {}
    bool cancelled() const override { return false; }
};

// The bytes of every member but `except`, in directory order.
std::vector<ByteBuffer> OtherMembers(const std::string& archive, int except) {
    // Offsets in the directory count from the start of the archive, so the whole file is read and
    // each member cut out of it. The result holds contents without offsets: members that merely
    // moved still compare equal.
    const ByteBuffer bytes = ReadFile(archive);
    std::vector<ByteBuffer> out;
    const BigArchiveInfo directory = ReadBigArchive(archive);
    for (std::size_t k = 0; k < directory.members.size(); ++k)
        if (static_cast<int>(k) != except)
            out.emplace_back(bytes.begin() + directory.members[k].offset,
                             bytes.begin() + directory.members[k].offset + directory.members[k].size);
    return out;
}

int LiveViewers(const Form1& form) {
    // Qt deletes a widget passed to deleteLater() only when the event loop gets to it. Handling
    // those events here keeps a viewer that has just closed from being counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    // The list can hold pointers that have gone null, so each is tested before its visibility is
    // asked for; the bool then adds 0 or 1.
    for (const auto& v : form.OpenViewers)
        n += v && v->isVisible();
    return n;
}

// Reads the member model and not the sorted one, so `member` is the directory index whatever
// column the list is sorted by.
QString Cell(BigArchiveWindow* w, int member, int column) {
    return w->memberModel()->index(member, column).data().toString();
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so every
// case starts from a newly written archive and a new main window. The helpers above the slots work
// on that state and are not run as tests, because they are not slots.
class BigArchiveTest : public QObject {
    Q_OBJECT
    std::unique_ptr<OwnProgramFolder> program;
    std::unique_ptr<TempDir> files;
    std::unique_ptr<Form1> form;
    // Full path of the archive that init() writes; tests overwrite the file in place.
    std::string archive;

    // The archive that `mrvn pack` of the car member with slot 3 replaced, then
    // `mrvn pack-big --like` of the unpacked archive with that member in place, give.
    ByteBuffer ExpectedArchive() {
        // Call this before anything is saved: the pack takes its layout from the archive on disk,
        // which must still be the original. It leaves expected.big in the folder, and tests read
        // that file again later.
        const BigSpec spec = Archive();
        const std::string alone = *files / "car.fsh";
        WriteFile(alone, spec.members[Car].data);
        const std::string unpacked = *files / "unpacked";
        UnpackInto(spec, unpacked);
        // Has to follow UnpackInto, which writes the original car member to this same path.
        WriteFile(unpacked + "/art/car.fsh", PackedMember(alone, *files / "member", NewRgba()));
        BigPackOptions like;
        // The pack follows the layout of this archive, which is what makes a comparison byte for
        // byte with the viewer's save possible.
        like.like = archive;
        NoProgress none;
        PackBIG(unpacked, *files / "expected.big", like, none);
        return ReadFile(*files / "expected.big");
    }

    // A viewer on the car member with slot 3's picture replaced, nothing saved yet.
    frmSSH* EditedCar() {
        // The caller must have written new.png first. Failure comes back as null for the caller to
        // QVERIFY, since that macro returns without a value and so cannot stand in a function that
        // returns a pointer.
        BigArchiveWindow* w = OpenArchive();
        if (!w)
            return nullptr;
        w->ActivateMember(Car);
        // The newest viewer is last in the list, so this finds the car's even when a viewer on
        // another member is already open.
        frmSSH* v = form->OpenViewers.isEmpty() ? nullptr : form->OpenViewers.last().data();
        if (!v || !v->ReplacePicture(3, Q(*files / "new.png")))
            return nullptr;
        return v;
    }

    // Goes through OpenFile, the same entry that any file takes, and returns the window added
    // last, or null when the list is empty.
    BigArchiveWindow* OpenArchive() {
        form->OpenFile(Q(archive));
        return form->OpenArchives.isEmpty() ? nullptr : form->OpenArchives.last().data();
    }

  private Q_SLOTS:
    void init() {
        // The program folder is in place before the main window is built, and cleanup() releases
        // it only after the window has gone.
        program = std::make_unique<OwnProgramFolder>();
        files = std::make_unique<TempDir>();
        form = std::make_unique<Form1>();
        form->show();
        // The tests look for "cars.big" in window titles and messages, so the name matters.
        archive = *files / "cars.big";
        WriteFile(archive, Archive().bytes());
    }
    void cleanup() {
        // A test that fails halfway can leave a viewer with unsaved changes. Answering Discard
        // lets the main window go without a question that nobody would answer.
        gui::MessageBoxes::setAnswerer(
            [](const gui::ShownMessage&) { return gui::SaveAnswer::Discard; });
        form.reset();
        gui::MessageBoxes::setAnswerer({});
        // Windows waiting for deletion go now, before the folder with their files is removed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        program.reset();
        files.reset();
    }

    void anArchiveListsItsMembersByWhatTheyHold() {
        // Collects message boxes from here on, so the test can check both that none appeared and
        // what one said.
        RecordedMessages messages;
        BigArchiveWindow* w = OpenArchive();
        QVERIFY(w);
        QVERIFY(messages.shown.empty());
        QCOMPARE(LiveViewers(*form), 0);
        QVERIFY(!form->idleLine->isVisible());
        QCOMPARE(w->windowTitle(), Native(archive));
        QCOMPARE(gui::RecentFiles().value(0), QtForm(archive));

        // Read from disk by the library, as the reference for names, sizes and offsets in the
        // list.
        const BigArchiveInfo directory = ReadBigArchive(archive);
        const QStringList types{"shape (SHPI)", "shape (SHPS)", "RefPack (10 FB), shape (SHPI)",
                                "BIG archive (BIG4)", "other", "empty"};
        QCOMPARE(w->memberModel()->rowCount(), 6);
        for (int k = 0; k < 6; ++k) {
            const BigMemberInfo& m = directory.members[static_cast<std::size_t>(k)];
            QCOMPARE(Cell(w, k, BigMemberModel::NameColumn), Q(m.name));
            QCOMPARE(Cell(w, k, BigMemberModel::SizeColumn), QString::number(m.size));
            // Eight hex digits with leading zeros: an offset of 256 would read 0x00000100.
            QCOMPARE(Cell(w, k, BigMemberModel::OffsetColumn),
                     QStringLiteral("0x%1").arg(m.offset, 8, 16, QLatin1Char('0')));
            QCOMPARE(Cell(w, k, BigMemberModel::TypeColumn), types[k]);
        }
        QVERIFY2(w->countPanel()->text().startsWith("6 members in BIGF"),
                 qPrintable(w->countPanel()->text()));

        // A click on Size sorts by the number, not the text ("5" after "12" as text); type
        // to find goes to a name.
        w->list()->header()->setSortIndicator(BigMemberModel::SizeColumn, Qt::AscendingOrder);
        QList<int> bySize;
        for (int r = 0; r < 6; ++r)
            bySize << w->MemberOf(w->sortedModel()->index(r, 0));
        // Equal sizes are allowed, as nothing fixes the order of two members of the same length.
        for (int r = 1; r < 6; ++r)
            QVERIFY(directory.members[bySize[r - 1]].size <= directory.members[bySize[r]].size);
        QCOMPARE(bySize.first(), int(Empty));
        w->list()->header()->setSortIndicator(BigMemberModel::TypeColumn, Qt::AscendingOrder);
        QStringList byType;
        for (int r = 0; r < 6; ++r)
            byType << w->sortedModel()->index(r, BigMemberModel::TypeColumn).data().toString();
        // The order ignores case. With case counted, "RefPack" would come before "empty", because
        // capitals have the lower character codes.
        QCOMPARE(byType, (QStringList{"BIG archive (BIG4)", "empty", "other",
                                      "RefPack (10 FB), shape (SHPI)", "shape (SHPI)",
                                      "shape (SHPS)"}));
        // The list is still sorted by type, so the readme stands in row 2 while its member index
        // is 4. The check below therefore also covers the way back from row to member.
        w->list()->setFocus();
        w->list()->keyboardSearch("readme");
        QCOMPARE(w->MemberOf(w->list()->currentIndex()), int(Readme));

        // A member that holds no shape file opens nothing and says why.
        w->ActivateMember(Readme);
        QCOMPARE(LiveViewers(*form), 0);
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.contains("readme.txt holds no shape file"),
                 qPrintable(messages.shown[0].text));

        // An archive inside the archive opens in a window of its own, read in place.
        w->ActivateMember(Inner);
        QCOMPARE(form->OpenArchives.size(), 2);
        BigArchiveWindow* inner = form->OpenArchives.last();
        QCOMPARE(inner->windowTitle(), Native(archive) + " > data\\inner.big");
        // The chain holds the member indexes that lead from the file on disk to this archive, here
        // just 3.
        QCOMPARE(inner->chain(), QList<int>{Inner});
        QCOMPARE(inner->memberModel()->rowCount(), 2);
        QCOMPARE(Cell(inner, 1, BigMemberModel::NameColumn), QString("art\\deep.fsh"));
        QCOMPARE(Cell(inner, 1, BigMemberModel::TypeColumn), QString("shape (SHPI)"));
        QVERIFY2(inner->countPanel()->text().startsWith("2 members in BIG4"),
                 qPrintable(inner->countPanel()->text()));
        // Only the file on disk counts as recent; the inner archive adds no entry.
        QCOMPARE(gui::RecentFiles().size(), 1);

        // Opened again: the same window comes forward.
        QCOMPARE(form->OpenArchive(Q(archive)), w);
        QCOMPARE(form->OpenArchives.size(), 2);
    }

    void aMemberOpensAndExportsAsTheFileItHolds_data() {
        // The column is an int because Qt Test can store that without the enum being registered as
        // a metatype.
        QTest::addColumn<int>("member");
        QTest::newRow("general layout") << int(Car);
        QTest::newRow("strict layout") << int(Menu);
        QTest::newRow("RefPack") << int(Packed);
    }
    void aMemberOpensAndExportsAsTheFileItHolds() {
        QFETCH(int, member);
        const BigSpec spec = Archive();
        const BigMember& m = spec.members[static_cast<std::size_t>(member)];
        // The file on its own gets the member's file name, because exported pictures are named
        // after it and the two sets are compared by name.
        const std::string name = MemberFileName(m.name);
        const std::string alone = *files / name;
        WriteFile(alone, m.data);

        RecordedMessages messages;
        BigArchiveWindow* w = OpenArchive();
        QVERIFY(w);
        // A double click (or Enter) on the row.
        Q_EMIT w->list()->activated(w->IndexOfMember(member));
        QCOMPARE(LiveViewers(*form), 1);
        frmSSH* v = form->OpenViewers.last();
        QVERIFY2(messages.shown.empty(), messages.shown.empty() ? "" : qPrintable(messages.shown[0].text));
        QCOMPARE(v->windowTitle(), "cars.big > " + Q(m.name));
        QVERIFY(v->preview()->windowTitle().startsWith("cars.big > " + Q(m.name) + " - slot 1"));
        // The path is that of the archive, since the member has no file of its own on disk.
        QCOMPARE(v->filePath(), Native(archive));

        SSHContainer file;
        OpenSSH(alone, file, ReadDepth::Everything);
        QCOMPARE(v->container().count, file.count);
        // Slots count from 1, so the last one is `count` itself. Slots without an image are passed
        // over, as there is nothing to decode.
        for (std::int32_t n = 1; n <= file.count; ++n) {
            if (!DescribeSlot(file, n).hasImage)
                continue;
            const DecodedImage a = DecodeSlot(v->container(), n), b = DecodeSlot(file, n);
            QCOMPARE(a.width, b.width);
            QVERIFY2(a.pixels == b.pixels && a.palette.size() == b.palette.size(),
                     qPrintable(QString("slot %1").arg(n)));
        }

        // Every slot as BMP: the files that the file itself gives, by the same names.
        Viewer plain(alone);
        // Both viewers go through the same keys and button, so any difference between the folders
        // comes from where the shape was read.
        for (frmSSH* viewer : {v, plain.w.data()}) {
            ScriptedDialogs dialogs;
            QTest::keyClick(viewer->lv, Qt::Key_A, Qt::ControlModifier);
            // The answer is set before the click that asks for it. The last part of the path only
            // stands for a file name; the pictures land in the folder before it.
            dialogs.choose(*files / (viewer == v ? "from-archive" : "from-file") + "/[SELECT FOLDER]");
            viewer->tb_ButtonClick(2);
        }
        const auto fromArchive = FileContents(*files / "from-archive");
        // Two empty folders would compare equal, and begin() below needs at least one file.
        QVERIFY(!fromArchive.empty());
        QVERIFY(fromArchive.begin()->first.starts_with(name + "_"));
        QVERIFY(fromArchive == FileContents(*files / "from-file"));
        QVERIFY(messages.shown.empty());

        // Activated again: the viewer open on it comes forward.
        w->ActivateMember(member);
        QCOMPARE(LiveViewers(*form), 1);
        QCOMPARE(form->OpenViewers.size(), 1);
    }

    void saveWritesTheMemberBackAsPackAndPackBigLikeDo() {
        const ByteBuffer original = ReadFile(archive);
        // Taken before the viewer saves, while the archive on disk is still the original.
        const ByteBuffer expected = ExpectedArchive();
        // Guards the test itself: if the replacement changed nothing, a Save that did nothing
        // would pass.
        QVERIFY(expected != original);
        WriteFile(*files / "new.png", EncodePNG(NewRgba()));
        RecordedMessages messages;
        frmSSH* v = EditedCar();
        QVERIFY(v);
        QCOMPARE(v->windowTitle(), QString("cars.big > art\\car.fsh*"));
        QCOMPARE(ReadFile(archive), original); // nothing written yet

        v->actSave->trigger();
        QVERIFY2(messages.shown.empty(), messages.shown.empty() ? "" : qPrintable(messages.shown[0].text));
        QCOMPARE(ReadFile(archive), expected);
        QVERIFY(OtherMembers(archive, Car) == OtherMembers(*files / "expected.big", Car));
        // The original bytes go to a file first because OtherMembers reads from a path. Together
        // with the check above, this shows that the other members match both the packer's result
        // and what was there before.
        QVERIFY(OtherMembers(archive, Car) == [&] {
            WriteFile(*files / "original.big", original);
            return OtherMembers(*files / "original.big", Car);
        }());
        // Nothing is left beside the archive but what the test put there.
        for (const std::string& name : FilesIn(files->str()))
            QVERIFY2(!platform::IsTemporaryName(name), name.c_str());

        // The viewer and the archive window go on with the archive as written.
        QCOMPARE(v->windowTitle(), QString("cars.big > art\\car.fsh"));
        // The picture must still be there although the editor counts as unmodified: saving makes
        // the edit the new starting point and does not undo it.
        QVERIFY(!v->editor()->modified());
        QVERIFY(DecodeSlot(v->container(), 3).pixels == NewRgba().pixels);
        BigArchiveWindow* w = form->OpenArchives.last();
        const BigArchiveInfo now = ReadBigArchive(archive);
        // The car member has grown, and the other two lie behind it and have moved. A window still
        // showing the old directory would fail here.
        for (int k : {int(Car), int(Inner), int(Empty)}) {
            QCOMPARE(Cell(w, k, BigMemberModel::SizeColumn), QString::number(now.members[k].size));
            QCOMPARE(Cell(w, k, BigMemberModel::OffsetColumn),
                     QStringLiteral("0x%1").arg(now.members[k].offset, 8, 16, QLatin1Char('0')));
        }

        // Edited and saved again: the member as saved is the one that is packed from.
        WriteFile(*files / "new.png", EncodePNG(RgbaPicture(3, 2, std::vector<Rgba>(6, {1, 2, 3, 255}))));
        // The second picture is a single colour, so this save has to start from the member as
        // first saved and replace a picture that was itself a replacement.
        QVERIFY(v->ReplacePicture(3, Q(*files / "new.png")));
        QVERIFY(v->Save());
        QVERIFY(messages.shown.empty());
        const BigArchiveInfo again = ReadBigArchive(archive);
        QCOMPARE(again.members.size(), now.members.size());
        // Only the car member changed again, so expected.big still holds the right contents for
        // the rest.
        QVERIFY(OtherMembers(archive, Car) == OtherMembers(*files / "expected.big", Car));
    }

    void closingWithChangesAsksAndSaveAsWritesANewArchive() {
        const ByteBuffer original = ReadFile(archive);
        const ByteBuffer expected = ExpectedArchive();
        WriteFile(*files / "new.png", EncodePNG(NewRgba()));
        frmSSH* v = EditedCar();
        QVERIFY(v);
        {
            // The answer holds for this block only, so the later close can be given another one.
            Answers cancel(gui::SaveAnswer::Cancel);
            // close() returns false when the window refuses, which is how Cancel keeps the viewer
            // and its edit.
            QVERIFY(!v->close());
            QCOMPARE(cancel.asked.size(), 1);
            QVERIFY2(cancel.asked[0].contains("cars.big > art\\car.fsh has changes"),
                     qPrintable(cancel.asked[0]));
        }
        QVERIFY(v->isVisible());
        QCOMPARE(ReadFile(archive), original);

        // Save as: a new archive; the original stays as it was, and the viewer follows the new.
        const std::string copy = *files / "copy.big";
        {
            // The file dialog is answered with the path of the copy, and its filter is recorded
            // for the check below.
            ScriptedDialogs dialogs;
            dialogs.choose(copy);
            QVERIFY(v->SaveAs());
            QCOMPARE(dialogs.requests.size(), 1u);
            QVERIFY2(dialogs.requests[0].filter.contains("*.big"), qPrintable(dialogs.requests[0].filter));
        }
        QCOMPARE(ReadFile(copy), expected);
        QCOMPARE(ReadFile(archive), original);
        // No asterisk: the new archive holds the edit, so nothing is left unsaved.
        QCOMPARE(v->windowTitle(), QString("copy.big > art\\car.fsh"));

        // Save on closing writes into the archive the viewer now shows.
        WriteFile(*files / "new.png", EncodePNG(RgbaPicture(3, 2, std::vector<Rgba>(6, {1, 2, 3, 255}))));
        QVERIFY(v->ReplacePicture(3, Q(*files / "new.png")));
        QPointer<frmSSH> gone(v);
        {
            Answers save(gui::SaveAnswer::Save);
            QVERIFY(v->close());
            QCOMPARE(save.asked.size(), 1);
        }
        QCOMPARE(ReadFile(archive), original);
        // The copy held the first picture until now; a difference shows that closing really wrote
        // the second one.
        QVERIFY(ReadFile(copy) != expected);
        QVERIFY(OtherMembers(copy, Car) == OtherMembers(*files / "expected.big", Car));
        SSHContainer saved;
        const BigArchiveInfo directory = ReadBigArchive(copy);
        const ByteBuffer bytes = ReadFile(copy);
        // Opens the car straight from its range of bytes in the copy. The span only refers to
        // `bytes`, so that buffer has to live as long as the source is read.
        MemorySource member(std::span<const std::uint8_t>(bytes).subspan(
                                directory.members[Car].offset, directory.members[Car].size),
                            "car.fsh");
        OpenSSH(member, saved);
        // Columns and rows count from 0, so (2, 1) is the last pixel of a picture 3 wide and 2
        // high.
        QCOMPARE(DecodeSlot(saved, 3).at(2, 1), (Rgba{1, 2, 3, 255}));
    }

    void membersSavedOneAfterTheOtherFromTwoViewersKeepBothChanges() {
        // Saving the car member makes it grow, which moves the menu member after it; the
        // menu's viewer, open meanwhile, then edits and saves the menu as it is now.
        const BigSpec spec = Archive();
        WriteFile(*files / "car.fsh", spec.members[Car].data);
        WriteFile(*files / "menu.ssh", spec.members[Menu].data);
        // Every third pixel, from 0 on, is blue and the others red: 8 times 4 gives the 32 that
        // the logo slot holds.
        const DecodedImage stripes = RgbaPicture(8, 4, [] {
            std::vector<Rgba> p;
            for (int i = 0; i < 32; ++i)
                p.push_back(i % 3 ? Rgba{200, 40, 40, 255} : Rgba{20, 20, 220, 255});
            return p;
        }());
        const ByteBuffer car = PackedMember(*files / "car.fsh", *files / "car", NewRgba());
        // Slot 1 is given explicitly, because the default of 3 does not exist in the menu, which
        // has two pictures.
        const ByteBuffer menu = PackedMember(*files / "menu.ssh", *files / "menu", stripes, 1);
        WriteFile(*files / "new.png", EncodePNG(NewRgba()));
        WriteFile(*files / "stripes.png", EncodePNG(stripes));

        RecordedMessages messages;
        BigArchiveWindow* w = OpenArchive();
        QVERIFY(w);
        // The menu is opened first on purpose, so its viewer knows the archive from before the car
        // is saved.
        w->ActivateMember(Menu);
        frmSSH* menuViewer = form->OpenViewers.last();
        const std::uint32_t menuWasAt = ReadBigArchive(archive).members[Menu].offset;
        frmSSH* carViewer = EditedCar();
        QVERIFY(carViewer && carViewer != menuViewer);
        QVERIFY(carViewer->Save());
        // Makes sure the menu really moved. Had it stayed in place, a viewer writing to its old
        // offset would pass unnoticed.
        QVERIFY(ReadBigArchive(archive).members[Menu].offset != menuWasAt);

        QVERIFY(menuViewer->ReplacePicture(1, Q(*files / "stripes.png")));
        QVERIFY(menuViewer->Save());
        QVERIFY2(messages.shown.empty(), messages.shown.empty() ? "" : qPrintable(messages.shown[0].text));
        const ByteBuffer bytes = ReadFile(archive);
        const BigArchiveInfo now = ReadBigArchive(archive);
        // Cuts members out of one reading made after both saves, so the car is checked as the
        // menu's save left it.
        const auto member = [&](int k) {
            return ByteBuffer(bytes.begin() + now.members[k].offset,
                              bytes.begin() + now.members[k].offset + now.members[k].size);
        };
        // Fails if the menu's viewer wrote back the archive as it was when it was opened, which
        // would undo the car's change.
        QVERIFY(member(Car) == car);
        QVERIFY(member(Menu) == menu);
        for (int k : {int(Packed), int(Inner), int(Readme), int(Empty)})
            QVERIFY(member(k) == spec.members[k].data);
    }

    void aMemberOfAnArchiveInsideTheArchiveIsSavedThroughBoth() {
        // What `mrvn unpack-big` of both archives, `mrvn pack` of the member and `mrvn
        // pack-big --like` of the inner archive and then of the outer one give.
        const BigSpec spec = Archive();
        const BigSpec inner = InnerArchive();
        WriteFile(*files / "deep.fsh", inner.members[1].data);
        WriteFile(*files / "inner-original.big", inner.bytes());
        UnpackInto(inner, *files / "inner");
        WriteFile(*files / "inner/art/deep.fsh",
                  PackedMember(*files / "deep.fsh", *files / "member", NewRgba()));
        BigPackOptions like;
        // The inner archive is packed like its own original, which keeps its magic and filler
        // apart from those of the outer one.
        like.like = *files / "inner-original.big";
        NoProgress none;
        PackBIG(*files / "inner", *files / "inner-new.big", like, none);
        UnpackInto(spec, *files / "outer");
        // Replaces the inner archive that UnpackInto has just written, so it must come after that
        // call.
        WriteFile(*files / "outer/data/inner.big", ReadFile(*files / "inner-new.big"));
        // The same options now point at the outer archive, which is still unchanged on disk at
        // this point.
        like.like = archive;
        PackBIG(*files / "outer", *files / "expected.big", like, none);
        const ByteBuffer expected = ReadFile(*files / "expected.big");

        RecordedMessages messages;
        BigArchiveWindow* w = OpenArchive();
        QVERIFY(w);
        w->ActivateMember(Inner);
        BigArchiveWindow* innerWindow = form->OpenArchives.last();
        // Member 1 of the inner archive is its shape; the index counts within that archive and not
        // the outer one.
        innerWindow->ActivateMember(1);
        QCOMPARE(LiveViewers(*form), 1);
        frmSSH* v = form->OpenViewers.last();
        QCOMPARE(v->windowTitle(), QString("cars.big > data\\inner.big > art\\deep.fsh"));
        WriteFile(*files / "new.png", EncodePNG(NewRgba()));
        QVERIFY(v->ReplacePicture(3, Q(*files / "new.png")));
        QVERIFY(v->Save());
        QVERIFY2(messages.shown.empty(), messages.shown.empty() ? "" : qPrintable(messages.shown[0].text));
        // Equality of the whole file covers both levels: the inner archive rebuilt around the
        // shape, and the outer one rebuilt around the inner.
        QCOMPARE(ReadFile(archive), expected);
        QVERIFY(DecodeSlot(v->container(), 3).pixels == NewRgba().pixels);
        // Both windows show the archives as written.
        QCOMPARE(Cell(w, Inner, BigMemberModel::SizeColumn),
                 QString::number(ReadFile(*files / "inner-new.big").size()));
        QCOMPARE(Cell(innerWindow, 1, BigMemberModel::SizeColumn),
                 QString::number(ReadFile(*files / "inner/art/deep.fsh").size()));
    }

    void anArchiveThatCannotHoldItsMembersIsRefused() {
        // A member whose size runs past the end of the file: refused with where and why.
        BigSpec spec = Archive();
        // The directory now claims 1,048,576 bytes for a text of 12, while the data itself stays
        // as it was.
        spec.members[Readme].sizeOverride = 1u << 20;
        const std::string broken = *files / "broken.big";
        WriteFile(broken, spec.bytes());
        RecordedMessages messages;
        form->OpenFile(Q(broken));
        QCOMPARE(form->OpenArchives.size(), 0);
        QCOMPARE(messages.shown.size(), 1u);
        QVERIFY2(messages.shown[0].text.startsWith("The BIG archive could not be opened.\n" +
                                                   Native(broken)),
                 qPrintable(messages.shown[0].text));

        // The archive cut short after it was listed: its member is refused, nothing opens.
        BigArchiveWindow* w = OpenArchive();
        QVERIFY(w);
        ByteBuffer bytes = ReadFile(archive);
        const BigArchiveInfo directory = ReadBigArchive(archive);
        // Keeps the directory, the whole car member and the first ten bytes of the menu, so the
        // menu starts inside the file but ends outside it.
        bytes.resize(directory.members[Menu].offset + 10);
        WriteFile(archive, bytes);
        // The window still has the listing from before the cut, so the refusal has to come when
        // the member is read.
        w->ActivateMember(Menu);
        QCOMPARE(LiveViewers(*form), 0);
        // The recorder is the same throughout the test, so the count goes on from the first
        // refusal and each new message is the next index.
        QCOMPARE(messages.shown.size(), 2u);
        QVERIFY2(messages.shown[1].text.startsWith("The shape file could not be opened.\n"),
                 qPrintable(messages.shown[1].text));
        QVERIFY2(messages.shown[1].text.contains("past the end"), qPrintable(messages.shown[1].text));

        // A file named .big that is no archive at all.
        const std::string other = *files / "notes.big";
        // Only the extension suggests an archive, so the refusal has to come from the contents.
        WriteFile(other, BytesOf(std::string("just some text")));
        form->OpenFile(Q(other));
        QCOMPARE(messages.shown.size(), 3u);
        QVERIFY2(messages.shown[2].text.startsWith("The BIG archive could not be opened."),
                 qPrintable(messages.shown[2].text));
    }
};

QTEST_MAIN(BigArchiveTest)
#include "tst_bigarchive.moc"
