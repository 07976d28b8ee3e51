#include "fixtures/SshBuilder.h"
#include "fixtures/SystemText.h"
#include "fixtures/TempDir.h"
#include "support/Platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(OutputFile, NewFileAppearsOnlyOnClose) {
    TempDir dir;
    platform::OutputFile f(dir / "new.bin");
    ASSERT_TRUE(f.isOpen());
    ASSERT_TRUE(f.write("abc", 3));
    ASSERT_TRUE(f.write("de", 2, "fg", 2));
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
    ASSERT_TRUE(f.close());
    EXPECT_EQ(ReadFile(dir / "new.bin"), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"new.bin"}));
    EXPECT_TRUE(f.close()); // a second close changes nothing
}

TEST(OutputFile, WhatWasWrittenReadsBackBeforeCloseAndWritesGoOnAtTheEnd) {
    TempDir dir;
    WriteFile(dir / "source", Bytes{'0', '1', '2', '3', '4', '5'});
    WriteFile(dir / "taken", Bytes(3, 9));
    for (const char* name : {"fresh", "taken"}) {
        SCOPED_TRACE(name);
        platform::OutputFile f(dir / name);
        platform::InputFile source(dir / "source");
        ASSERT_TRUE(f.write("abc", 3));
        ASSERT_TRUE(f.copyFrom(source, 2, 3));
        char back[8] = {};
        EXPECT_EQ(f.readBack(1, back, sizeof back), 5u);
        EXPECT_EQ(std::string(back, 5), "bc234");
        ASSERT_TRUE(f.write("de", 2));
        EXPECT_EQ(f.readBack(0, back, 2), 2u);
        ASSERT_TRUE(f.close());
        EXPECT_EQ(ReadFile(dir / name), (Bytes{'a', 'b', 'c', '2', '3', '4', 'd', 'e'}));
    }
}

TEST(OutputFile, CopiesSpansLongerThanItsBufferAndRefusesASourceThatEnds) {
    // Spans of a few bytes, then of more than one buffer (1 MiB), from odd offsets: the buffer
    // kept from a short copy must grow for a long one and every chunk land in order.
    TempDir dir;
    Bytes source(3 << 20);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    WriteFile(dir / "source", source);
    platform::InputFile in(dir / "source");
    const std::vector<std::pair<std::int64_t, std::uint64_t>> spans = {
        {7, 5}, {1000003, (3u << 19) + 11}, {3, 0}, {(3 << 20) - 9, 9}, {1, (1u << 20)}};
    Bytes expected;
    {
        platform::OutputFile f(dir / "copy");
        for (const auto& [at, n] : spans) {
            ASSERT_TRUE(f.copyFrom(in, at, n)) << f.error();
            expected.insert(expected.end(), source.begin() + at, source.begin() + at + n);
        }
        ASSERT_TRUE(f.close());
    }
    EXPECT_EQ(ReadFile(dir / "copy"), expected);

    platform::OutputFile f(dir / "short");
    EXPECT_FALSE(f.copyFrom(in, (3 << 20) - 100, (1u << 20)));
    EXPECT_NE(f.error().find("ended at " + std::to_string(3 << 20)), std::string::npos) << f.error();
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(fs::exists(dir / "short"));
}

TEST(OutputFile, OldFileStaysUntilCloseAndIsReplacedWhole) {
    TempDir dir;
    WriteFile(dir / "f", Bytes(5000, 7));
    {
        platform::OutputFile f(dir / "f");
        f.write("xy", 2);
        EXPECT_EQ(ReadFile(dir / "f"), Bytes(5000, 7));
        ASSERT_TRUE(f.close());
    }
    EXPECT_EQ(ReadFile(dir / "f"), (Bytes{'x', 'y'}));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"f"}));
}

TEST(OutputFile, WithoutCloseOrAfterDiscardNothingChanges) {
    TempDir dir;
    WriteFile(dir / "old", Bytes{1, 2, 3});
    for (bool viaDiscard : {false, true}) {
        for (const char* name : {"old", "absent"}) {
            platform::OutputFile f(dir / name);
            f.write("new", 3);
            if (viaDiscard) {
                f.discard();
                EXPECT_FALSE(f.ok());
                EXPECT_FALSE(f.close());
            }
        }
        EXPECT_EQ(ReadFile(dir / "old"), (Bytes{1, 2, 3}));
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"old"})) << viaDiscard;
    }
}

// A process that ends while it writes (killed by a Cancel, or any other way that runs no
// destructor) leaves neither a temporary file nor a changed old file. The child of a death
// test may run this test again from its start (Windows), so the folder has a fixed name below
// the test's working folder, made afresh each time.
TEST(OutputFile, ProcessEndedMidWriteLeavesNoTemporaryFile) {
#ifndef _WIN32
    GTEST_SKIP() << "here a file replacing another, or on a file system without unnamed files, "
                    "is written under a temporary name that a killed process leaves";
#endif
    const fs::path dir = fs::current_path() / "ended-mid-write";
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteFile((dir / "taken").string(), Bytes{1, 2, 3});
    EXPECT_EXIT(
        {
            platform::OutputFile fresh((dir / "fresh.big").string());
            platform::OutputFile taken((dir / "taken").string());
            platform::HeldFolder held;
            held.open(dir.string());
            platform::FileInFolder member(held, "member.ssh", false,
                                          [](const std::string& n) { return "." + n + ".t-1"; });
            platform::InputFile source((dir / "taken").string());
            std::vector<char> buffer(4096);
            const bool wrote = fresh.write("abc", 3) && taken.write("abc", 3) &&
                               member.copyFrom(source, 0, 3, buffer);
            std::_Exit(wrote ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"taken"}));
    EXPECT_EQ(ReadFile((dir / "taken").string()), (Bytes{1, 2, 3}));
    fs::remove_all(dir);
}

TEST(OutputFile, LinkAtTheNameIsReplacedNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "a link made here is a Unix symbolic link under wine, where deleting or "
                    "replacing it reaches what it points to";
#endif
    TempDir dir;
    WriteFile(dir / "target", Bytes{9});
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"link", "dangling"}) {
        platform::OutputFile f(dir / name);
        f.write("z", 1);
        ASSERT_TRUE(f.close()) << f.error();
        EXPECT_FALSE(fs::is_symlink(dir / name));
        EXPECT_EQ(ReadFile(dir / name), (Bytes{'z'}));
    }
    EXPECT_EQ(ReadFile(dir / "target"), (Bytes{9}));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(OutputFile, FailuresNameTheReasonAndLeaveNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "folder/inside", Bytes{1});
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir / "folder", "cannot create: " + SystemText(EISDIR, kWinAccessDenied)},
        {dir / "missing/f", "cannot create: " + SystemText(ENOENT, kWinPathNotFound)},
        {dir / "f/", "cannot create: " + SystemText(EISDIR, kWinPathNotFound)},
        {"", "cannot create: no file name given"},
#ifdef _WIN32
        // The reason for an over-long name differs between Windows versions (and wine).
        {dir / std::string(300, 'n'), "cannot create: "},
#else
        {dir / std::string(300, 'n'), "File name too long"},
#endif
    };
    for (const auto& c : cases) {
        platform::OutputFile f(c.path);
        f.write("abc", 3);
        EXPECT_FALSE(f.close()) << c.path;
        EXPECT_NE(f.error().find(c.error), std::string::npos) << c.path << ": " << f.error();
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"folder"}));
    EXPECT_EQ(ReadFile(dir / "folder/inside"), (Bytes{1}));
}

TEST(OutputFile, TemporaryNamesAreHiddenBesideTheTargetAndRecognised) {
    const std::string a = platform::TemporaryNameFor("/x/y/name.bmp");
    const std::string b = platform::TemporaryNameFor("/x/y/name.bmp");
    EXPECT_NE(a, b);
    ASSERT_EQ(a.rfind("/x/y/.name.bmp.", 0), 0u) << a;
    EXPECT_TRUE(platform::IsTemporaryName(a.substr(5)));
    // A long name is shortened so that the temporary name is still a valid name.
    const std::string longName = platform::TemporaryNameFor("d/" + std::string(255, 'l'));
    EXPECT_EQ(longName.size() - 2, 255u);
    EXPECT_TRUE(platform::IsTemporaryName(longName.substr(2)));
    for (const char* name : {"name.bmp", ".name.bmp", ".name.ABC.tmp", "name.ABCDEF.tmp",
                             ".name.ABC-EF.tmp", ".name.ABCDEF.tmpx"})
        EXPECT_FALSE(platform::IsTemporaryName(name)) << name;
}

// Files made directly inside the scope's folder are new, replace old files whole and land in
// the folder that was held (where the system holds it), files elsewhere where their path says.
TEST(OutputFile, InsideAHeldFolderFilesAreMadeAsByPath) {
    TempDir dir;
    fs::create_directories(dir.path() / "out" / "sub");
    fs::create_directories(dir.path() / "other");
    WriteFile(dir / "out/old.bin", Bytes(5000, 7));
    const std::string out = dir / "out";
    auto put = [](const std::string& path, const char* text) {
        platform::OutputFile f(path);
        EXPECT_TRUE(f.write(text, std::strlen(text)));
        EXPECT_TRUE(f.close()) << f.error();
    };
    {
        const platform::OutputFolderScope held(out);
        platform::OutputFile f(dir / "out/new.bin");
        ASSERT_TRUE(f.write("abc", 3));
        EXPECT_FALSE(fs::exists(dir / "out/new.bin"));
        ASSERT_TRUE(f.close());
        put(dir / "out/old.bin", "xy");
        put(dir / "out/sub/deeper.bin", "d");
        put(dir / "other/elsewhere.bin", "e");
#ifndef _WIN32
        // The folder held is the one that stood there: moved away, it still takes the files.
        fs::rename(dir.path() / "out", dir.path() / "moved");
        fs::create_directories(dir.path() / "out");
        put(dir / "out/later.bin", "l");
        EXPECT_EQ(ReadFile(dir / "moved/later.bin"), (Bytes{'l'}));
        EXPECT_FALSE(fs::exists(dir / "out/later.bin"));
        fs::remove_all(dir.path() / "out");
        fs::rename(dir.path() / "moved", dir.path() / "out");
#endif
    }
    EXPECT_EQ(ReadFile(dir / "out/new.bin"), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(ReadFile(dir / "out/old.bin"), (Bytes{'x', 'y'}));
    EXPECT_EQ(ReadFile(dir / "out/sub/deeper.bin"), (Bytes{'d'}));
    EXPECT_EQ(ReadFile(dir / "other/elsewhere.bin"), (Bytes{'e'}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "out"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
#ifndef _WIN32
    EXPECT_EQ(names, (std::vector<std::string>{"later.bin", "new.bin", "old.bin", "sub"}));
#else
    EXPECT_EQ(names, (std::vector<std::string>{"new.bin", "old.bin", "sub"}));
#endif
    // Once the scope is gone, a path means the folder that stands there now.
    fs::rename(dir.path() / "out", dir.path() / "moved");
    fs::create_directories(dir.path() / "out");
    put(dir / "out/after.bin", "a");
    EXPECT_EQ(ReadFile(dir / "out/after.bin"), (Bytes{'a'}));

    // A scope on a folder that cannot be opened changes nothing.
    const platform::OutputFolderScope missing(dir / "missing");
    platform::OutputFile f(dir / "missing/x.bin");
    EXPECT_FALSE(f.close());
}

TEST(FolderProblem, GivesTheRealReason) {
    TempDir dir;
    WriteFile(dir / "file", Bytes{1});
    EXPECT_EQ(platform::FolderProblem(dir.str()), "");
    EXPECT_EQ(platform::FolderProblem(dir / "file"), "not a folder");
    EXPECT_EQ(platform::FolderProblem(dir / "missing"), "no such folder");
    std::string deep = dir.str();
    while (deep.size() < 5000)
        deep += platform::kSeparator + std::string(200, 'd');
#ifdef _WIN32
    // Past the length limit Windows reports the folder as missing or the name as too long.
    EXPECT_NE(platform::FolderProblem(deep), "");
#else
    EXPECT_EQ(platform::FolderProblem(deep), "File name too long");
#endif
}

TEST(InputFile, ReadsStopAtTheSizeTakenAtOpen) {
    TempDir dir;
    WriteFile(dir / "f", Bytes{1, 2, 3, 4, 5});
    platform::InputFile in(dir / "f");
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(in.readAt(0, buffer, sizeof buffer), 5u);
    EXPECT_EQ(in.readAt(3, buffer, sizeof buffer), 2u);
    EXPECT_EQ(buffer[1], 5);
    EXPECT_EQ(in.readAt(5, buffer, sizeof buffer), 0u);
    EXPECT_EQ(in.readAt(50, buffer, sizeof buffer), 0u);
}

} // namespace

namespace {

// A file open for reading (a viewer's file, the packer's source) is replaced by a file
// written over it, and the reader goes on with the bytes it opened.
TEST(InputFile, AFileOpenForReadingCanBeReplaced) {
#ifdef _WIN32
    // Windows 10 replaces it through the handle's rename with POSIX semantics; wine 8 refuses
    // both that and the rename by name while the file is open, so there is nothing to see here.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
        GTEST_SKIP() << "wine does not replace a file held open";
#endif
    TempDir dir;
    WriteFile(dir / "f", Bytes{1, 2, 3, 4, 5});
    platform::InputFile in(dir / "f");
    {
        platform::OutputFile f(dir / "f");
        f.write("xy", 2);
        ASSERT_TRUE(f.close());
    }
    EXPECT_EQ(ReadFile(dir / "f"), (Bytes{'x', 'y'}));
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(in.readAt(0, buffer, sizeof buffer), 5u);
    EXPECT_EQ(buffer[4], 5);
}

} // namespace
