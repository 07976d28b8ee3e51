#include "SlotJson.h"

#include "ssh/SHPMod.h"

#include <algorithm>
#include <array>

namespace morvane::cli {

using json = nlohmann::ordered_json;

namespace {


std::string Text4(const std::array<std::uint8_t, 4>& b) {
    return SlotNameText(b);
}

json Words(const std::array<std::uint16_t, 4>& words) {
    return json::array({words[0], words[1], words[2], words[3]});
}

json BlockJson(const SSHBlock& b, std::int64_t offset) {
    const auto size = static_cast<std::uint32_t>(ReadUInt24(b.size));
    std::array<std::uint16_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i)
        words[i] = static_cast<std::uint16_t>(b.extra[2 * i] | (b.extra[2 * i + 1] << 8));
    return {{"id", b.id},
            {"offset", offset},
            {"size", size},
            {"width", b.width},
            {"height", b.height},
            {"words", Words(words)},
            {"dataBytes", size >= 16 ? size - 16 : 0}};
}

} // namespace

json SlotRecordsJson(const SSHContainer& c, std::size_t k) {
    json records = json::array();
    if (c.layout == SSHLayout::Strict) {
        const SSHSlot& s = c.slots[k];
        std::int64_t at = c.entries[k].offset;
        for (const SSHBlock* b : {&s.image, &s.palette, &s.thirdBlock}) {
            records.push_back(BlockJson(*b, at));
            at += ReadUInt24(b->size);
        }
        records.push_back(
            {{"trailers", json::array({s.trailerAId, s.trailerBId})}, {"offset", at}});
        return records;
    }
    for (const SSHRecord& r : c.chains[k]->records) {
        json record = {{"id", r.id}, {"offset", r.offset}, {"size", r.size}};
        if (RecordHeaderBytes(r.id) < 16) {
            // A long name: id and size, then the text.
            const auto nul = std::find(r.data.begin(), r.data.end(), std::uint8_t{0});
            record["longName"] = SlotNameText(std::span<const std::uint8_t>(
                r.data.data(), static_cast<std::size_t>(nul - r.data.begin())));
        } else {
            record["width"] = r.width;
            record["height"] = r.height;
            record["words"] = Words(r.words);
        }
        record["dataBytes"] = r.dataBytes;
        records.push_back(std::move(record));
    }
    return records;
}

json SlotJson(const SSHContainer& c, std::size_t k) {
    const auto& e = c.entries[k];
    const auto [width, height] = SlotPictureSize(c, static_cast<std::int32_t>(k + 1));
    const SlotInfo info = DescribeSlot(c, static_cast<std::int32_t>(k + 1));
    json slot = {
        {"slot", k + 1},
        {"name", SlotNameText(e.name)},
        {"offset", e.offset},
        {"width", width},
        {"height", height},
        {"hasImage", info.hasImage},
        {"typeId", info.typeId},
        {"pixelType", info.pixelType},
        {"paletteColours", info.paletteColours < 0 ? json(nullptr) : json(info.paletteColours)},
        {"mipmaps", info.mipmaps},
        {"longName", info.longName}};
    if (c.layout == SSHLayout::General && c.chains[k]->hasProblem())
        slot["problem"] = SlotProblem(c, static_cast<std::int32_t>(k + 1));
    slot["records"] = SlotRecordsJson(c, k);
    return slot;
}

json HeaderJson(const SSHContainer& c) {
    return {{"container", Text4(c.magic)},
            {"layout", c.layout == SSHLayout::General ? "records" : "blocks"},
            {"compression", c.compression.empty() ? json(nullptr) : json(c.compression)},
            {"directoryId", Text4(c.directoryId)},
            {"length", c.fileLength},
            {"slots", c.entries.size()}};
}

std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace morvane::cli
