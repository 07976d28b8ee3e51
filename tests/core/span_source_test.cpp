// A part of a source read as a source of its own (a member inside an archive): the readers see
// exactly the member's bytes, and a span the source cannot hold is refused, whether it is
// known when the span is made or only found when the bytes are read.

#include "fixtures/SshBuilder.h"
#include "ssh/SSHFile.h"
#include "support/ByteSource.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

// A source that claims more bytes than it gives: a file cut short after it was opened.
class ShrunkSource final : public ByteSource {
  public:
    ShrunkSource(const ByteBuffer& bytes, std::int64_t gives)
        : inner_(bytes, "a.big"), gives_(gives) {}
    std::int64_t size() const override { return inner_.size(); }
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) override {
        if (offset >= gives_)
            return 0;
        return inner_.readAt(offset, dst,
                             std::min<std::size_t>(n, static_cast<std::size_t>(gives_ - offset)));
    }
    const std::string& name() const override { return inner_.name(); }

  private:
    MemorySource inner_;
    std::int64_t gives_;
};

ByteBuffer Shape() {
    SshSpec spec;
    spec.slots.push_back(ImageSlot("one", 4, 2));
    spec.slots.push_back(ImageSlot("two", 2, 2));
    return spec.bytes();
}

// The shape file between other bytes, as an archive holds a member.
ByteBuffer Around(const ByteBuffer& member, std::size_t before, std::size_t after) {
    ByteBuffer out(before, 0xAB);
    out.insert(out.end(), member.begin(), member.end());
    out.insert(out.end(), after, 0xCD);
    return out;
}

} // namespace

TEST(SpanSource, AMemberReadsAsTheFileItHolds) {
    const ByteBuffer member = Shape();
    const ByteBuffer archive = Around(member, 37, 11);
    MemorySource whole(archive, "a.big");
    SpanSource span(whole, 37, static_cast<std::int64_t>(member.size()), "a.big > art\\s.ssh");
    EXPECT_EQ(span.size(), static_cast<std::int64_t>(member.size()));

    // Reads are clipped at the member's end, not the archive's.
    std::uint8_t tail[8] = {};
    EXPECT_EQ(span.readAt(span.size() - 3, tail, sizeof tail), 3u);
    EXPECT_EQ(tail[2], member.back());
    EXPECT_EQ(span.readAt(span.size(), tail, sizeof tail), 0u);
    EXPECT_EQ(span.readAt(-1, tail, sizeof tail), 0u);

    SSHContainer inside, alone;
    OpenSSH(span, inside, ReadDepth::Everything);
    MemorySource file(member, "s.ssh");
    OpenSSH(file, alone, ReadDepth::Everything);
    ASSERT_EQ(inside.count, 2);
    EXPECT_EQ(inside.path, "a.big > art\\s.ssh");
    for (std::int32_t n = 1; n <= 2; ++n) {
        const DecodedImage a = DecodeSlot(inside, n), b = DecodeSlot(alone, n);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.pixels, b.pixels) << "slot " << n;
    }
}

TEST(SpanSource, ASpanPastTheEndIsRefusedWhenMade) {
    const ByteBuffer archive = Around(Shape(), 16, 0);
    MemorySource whole(archive, "a.big");
    const auto size = static_cast<std::int64_t>(archive.size());
    // {offset, length}: one byte past the end, past it altogether, negative, overflowing.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {16, size - 15}, {size + 1, 0}, {-1, 4}, {16, -1}, {1, INT64_MAX}};
    for (const auto& [offset, length] : cases) {
        try {
            SpanSource span(whole, offset, length, "a.big > m");
            ADD_FAILURE() << offset << "+" << length << " was taken";
        } catch (const FileAccessError& e) {
            EXPECT_EQ(e.file(), "a.big > m");
            EXPECT_NE(std::string(e.what()).find("past the end of a.big"), std::string::npos)
                << e.what();
        }
    }
    // The last byte of the archive, and an empty member at its very end, are inside it.
    EXPECT_EQ(SpanSource(whole, size - 1, 1, "m").size(), 1);
    EXPECT_EQ(SpanSource(whole, size, 0, "m").size(), 0);
}

TEST(SpanSource, AFileCutShortSinceIsAReadErrorNotAnEarlyEnd) {
    const ByteBuffer member = Shape();
    const ByteBuffer archive = Around(member, 20, 0);
    ShrunkSource whole(archive, 20 + static_cast<std::int64_t>(member.size()) / 2);
    SpanSource span(whole, 20, static_cast<std::int64_t>(member.size()), "a.big > s.ssh");
    SSHContainer c;
    try {
        OpenSSH(span, c, ReadDepth::Everything);
        FAIL() << "read";
    } catch (const FileAccessError& e) {
        EXPECT_EQ(e.file(), "a.big > s.ssh");
        EXPECT_NE(std::string(e.what()).find("no longer holds"), std::string::npos) << e.what();
    }
}
