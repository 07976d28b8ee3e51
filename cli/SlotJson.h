#pragma once
// The JSON that list --json and info --json print: every field of a slot, its records, and the
// file's header, for scripts.

#include "ssh/SSHFile.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace morvane::cli {

// The records of slot k (0-based) as stored: for a file of the strict layout its three blocks
// and its trailers, for the general layout its chain.
nlohmann::ordered_json SlotRecordsJson(const SSHContainer& c, std::size_t k);

// Everything list shows of slot k, with the record list.
nlohmann::ordered_json SlotJson(const SSHContainer& c, std::size_t k);

// The file's header fields, as info shows them.
nlohmann::ordered_json HeaderJson(const SSHContainer& c);

// One JSON value as text; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const nlohmann::ordered_json& value);

// Prints the values made by `slot` for every slot as a JSON array, one slot to a line, as
// they are made (a file of many slots is never held as one document); `before` goes ahead of
// the array and `after` behind it, to put it inside an object.
template <typename MakeSlot>
void PrintSlotArray(std::size_t count, MakeSlot&& slot, const std::string& before = {},
                    const std::string& after = {}) {
    std::string out = before + "[";
    for (std::size_t k = 0; k < count; ++k) {
        out += k == 0 ? "\n" : ",\n";
        out += JsonText(slot(k));
        if (out.size() > (64u << 10)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    out += count == 0 ? "]" : "\n]";
    out += after + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

} // namespace morvane::cli
