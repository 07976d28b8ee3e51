#pragma once

// Where a reader takes its bytes from: ranges by offset, with a name only for messages. A
// byte span in memory (tests, fuzzers, unpacked data), a file read by offset, or a part of
// another source (a member inside an archive) read as a source of its own.

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morvane {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Reads up to n bytes at offset into dst; returns the number read, less than n only at
    // the end. Throws FileAccessError when the system fails to read.
    virtual std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) = 0;
    // The path or label that messages name.
    virtual const std::string& name() const = 0;
};

// Bytes that the caller keeps alive for as long as the source is used.
class MemorySource final : public ByteSource {
  public:
    MemorySource(std::span<const std::uint8_t> bytes, std::string name)
        : bytes_(bytes), name_(std::move(name)) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) override;
    const std::string& name() const override { return name_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::string name_;
};

// A file opened for reading; throws FileAccessError when it cannot be opened.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(const std::string& path) : file_(path) {}
    std::int64_t size() const override { return file_.size(); }
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) override {
        return file_.readAt(offset, dst, n);
    }
    const std::string& name() const override { return file_.path(); }
    // The file itself, for copies that the system makes between files (OutputFile::copyFrom).
    platform::InputFile& input() noexcept { return file_; }

  private:
    platform::InputFile file_;
};

// Bytes [offset, offset + length) of another source, which the caller keeps alive for as long
// as this one is used: a member of an archive read in place. A span that does not lie inside
// `whole` is refused when it is made (FileAccessError naming `name`); a read that finds fewer
// bytes than the span holds (the file was cut short since) is a FileAccessError too, never
// an early end that a reader would take for the member's own.
class SpanSource final : public ByteSource {
  public:
    SpanSource(ByteSource& whole, std::int64_t offset, std::int64_t length, std::string name);
    std::int64_t size() const override { return length_; }
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) override;
    const std::string& name() const override { return name_; }
    std::int64_t offsetInWhole() const noexcept { return offset_; }

  private:
    ByteSource& whole_;
    std::int64_t offset_;
    std::int64_t length_;
    std::string name_;
};

} // namespace morvane
