#include "UnpackBIG.h"

#include "support/BatchRunner.h"
#include "support/Errors.h"
#include "support/FileCollection.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <exception>

namespace morvane {

namespace big {

std::string PathProblem(std::string_view path) {
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '&' || c == '^' || c == '%')
            return std::string("it holds \"") + c +
                   "\", which a batch line gives a meaning of its own";
        if (c == '"' || c == '>')
            return std::string("it holds \"") + c + "\", which would change its batch line";
        if (u < 0x20 || u == 0x7F)
            return "it holds a control character, which would break its batch line";
        // No blank either: where short names exist, a short form never holds one.
        if (c == ' ')
            return "it holds a blank, and a batch line has no short name to put in its place";
    }
    return {};
}

bool MemberNameOk(std::string_view name) {
    if (name.empty() || name.front() == '\\' || name.front() == '/')
        return false;
    if (name.find_first_of(":\r\n") != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        auto sep = name.find_first_of("\\/", start);
        auto part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos
                                                                     : sep - start);
        if (part == "..")
            return false;
        if (sep == std::string_view::npos)
            return true;
        start = sep + 1;
    }
}

std::string ListingBatchLine(std::string_view shortProgram, std::string_view shortArchive) {
    std::string line = JoinPath(shortProgram, "impbig.exe");
    line += " /l ";
    line += shortArchive;
    line += " > ";
    line += shortArchive;
    line += ".txt\r\n";
    return line;
}

std::string ExtractBatchLine(std::string_view shortProgram, std::string_view shortArchive,
                             std::string_view shortList) {
    std::string line = JoinPath(shortProgram, "impbig.exe");
    line += " /el ";
    line += shortArchive;
    line += ' ';
    line += shortList;
    line += "\r\n";
    return line;
}

std::string ExtractListLine(std::string_view member, std::string_view shortFolder) {
    std::string line(member);
    line += ' ';
    line += JoinPath(shortFolder, member);
    line += "\r\n";
    return line;
}

std::optional<std::string> FieldReader::next() {
    if (atEnd())
        return std::nullopt;
    const std::size_t n = text_.size();
    while (pos_ < n && text_[pos_] == ' ')
        ++pos_;
    std::string field;
    bool quoted = pos_ < n && text_[pos_] == '"';
    if (quoted) {
        auto close = text_.find('"', pos_ + 1);
        if (close == std::string_view::npos)
            close = n;
        field.assign(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close < n ? close + 1 : n;
    }
    // Up to the delimiter: the field's text, or (after a quoted field) ignored.
    const auto start = pos_;
    while (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n')
        ++pos_;
    if (!quoted)
        field.assign(text_.substr(start, pos_ - start));
    if (pos_ < n) {
        if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
    }
    return field;
}

std::string MemberNameOfField(std::string_view field) {
    return std::string(field.substr(0, field.find(' ')));
}

} // namespace big

namespace {

// Closes the message window however the run ends.
struct CloseOnExit {
    MessageSink& message;
    ~CloseOnExit() { message.close(); }
};

// Deletes the run's working files (batch files, listings) however the run ends.
struct RemoveOnExit {
    std::vector<std::string> paths;
    ~RemoveOnExit() {
        for (const auto& p : paths)
            platform::RemoveFile(p);
    }
};

void WriteOrThrow(platform::OutputFile& file, const std::string& path, const std::string& text) {
    file.write(text.data(), text.size());
    if (!file.ok())
        throw FileAccessError(path, std::nullopt, file.error());
}

bool ReadText(const std::string& path, std::string& text) {
    try {
        platform::InputFile in(path);
        text.assign(static_cast<std::size_t>(in.size()), '\0');
        text.resize(in.readAt(0, text.data(), text.size()));
        return true;
    } catch (const MorvaneError&) {
        return false;
    }
}

void NoteBatch(const BatchOutcome& outcome, BigReport& report) {
    for (const auto& f : outcome.failures)
        report.problems.push_back(f);
}

struct Archive {
    std::string path;      // B
    std::string shortPath; // S(B)
};

} // namespace

BigReport UnpackAllBIG(const std::string& folder, MessageSink& message, const EventPump& pump,
                       const std::string& programFolder) {
    BigReport report;
    CloseOnExit closer{message};
    message.setMessage("Please wait");
    message.hideCancel();
    message.show();

    colFiles files;
    files.setEventPump(pump);
    files.Clear();
    try {
        files.LoadFiles(JoinPath(folder, "*.big"), true, nullptr, nullptr, false, false);
    } catch (const std::exception&) {
        // Whatever was found before the failure is used.
    }
    report.archivesFound = files.Count();
    if (report.archivesFound == 0)
        return report;

    const std::string tool = JoinPath(programFolder, "impbig.exe");
    if (!platform::PathExists(tool) || platform::IsFolder(tool))
        throw FileAccessError(tool, std::nullopt,
                              "impbig.exe is missing, so BIG archives cannot be unpacked");

    // Archive check. A program folder or chosen folder that cannot stand in a line leaves
    // every archive out.
    const std::string shortProgram = GetShortName(programFolder);
    const std::string shortFolder = GetShortName(folder);
    std::string sharedProblem;
    if (std::string why = big::PathProblem(shortProgram); !why.empty())
        sharedProblem = "the program folder " + programFolder + " cannot be used: " + why;
    else if (std::string why2 = big::PathProblem(shortFolder); !why2.empty())
        sharedProblem = "the folder " + folder + " cannot be used: " + why2;
    std::vector<Archive> archives;
    for (const auto& file : files) {
        const std::string shortPath = GetShortName(file.sFilename);
        std::string why = sharedProblem;
        if (why.empty() && shortPath.empty())
            why = "it can no longer be found";
        if (why.empty())
            why = big::PathProblem(shortPath);
        if (!why.empty()) {
            report.unusable.push_back(file.sFilename + ": left out: " + why);
            continue;
        }
        archives.push_back({file.sFilename, shortPath});
    }
    const int m = static_cast<int>(archives.size());
    report.archivesUsable = m;
    if (m == 0)
        return report;

    const std::string listBatch = JoinPath(programFolder, "createlist.bat");
    // One name for creating, running and deleting; the lower-case form of the name that
    // other systems use is removed too, so that no stale copy stays behind.
    const std::string extractBatch = JoinPath(programFolder, "Extractlist.bat");
    const std::string staleExtractBatch = JoinPath(programFolder, "extractlist.bat");
    RemoveOnExit cleanup;
    cleanup.paths = {listBatch, extractBatch, staleExtractBatch};

    {
        platform::OutputFile batch(listBatch);
        if (!batch.isOpen())
            throw FileAccessError(listBatch, std::nullopt, batch.error());
        for (const auto& a : archives) {
            WriteOrThrow(batch, listBatch, big::ListingBatchLine(shortProgram, a.shortPath));
            // The listing is written under the name its line gives it, S(B) + ".txt"; where
            // short names exist that can differ from B + ".txt", and both are cleared.
            for (const std::string& listing : {a.path + ".txt", a.shortPath + ".txt"}) {
                platform::RemoveFile(listing);
                cleanup.paths.push_back(listing);
            }
            Pump(pump);
        }
        if (!batch.close())
            throw FileAccessError(listBatch, std::nullopt, batch.error());
    }

    message.setMessage("Listing contents of " + std::to_string(m) + " BIG files.");
    message.repaint();
    NoteBatch(RunCommandLine("\"" + listBatch + "\""), report);
    Pump(pump);

    platform::RemoveFile(staleExtractBatch);
    {
        platform::OutputFile batch(extractBatch);
        if (!batch.isOpen())
            throw FileAccessError(extractBatch, std::nullopt, batch.error());
        for (const auto& a : archives) {
            Pump(pump);
            const std::string listingPath = a.shortPath + ".txt";
            std::string listing;
            if (!ReadText(listingPath, listing)) {
                report.problems.push_back(a.path + ": no listing was written; not unpacked");
                continue;
            }
            platform::RemoveFile(listingPath);
            big::FieldReader fields(listing);
            if (!fields.next() || !fields.next()) {
                report.problems.push_back(a.path + ": its listing is empty or short; not unpacked");
                continue;
            }
            std::string list;
            while (auto field = fields.next()) {
                const std::string name = big::MemberNameOfField(*field);
                if (big::MemberNameOk(name))
                    list += big::ExtractListLine(name, shortFolder);
            }
            // The list is written whole before its batch line, so that an archive whose
            // list could not be written is not extracted from an older list.
            const std::string listPath = a.path + ".lst";
            platform::OutputFile out(listPath);
            out.write(list.data(), list.size());
            if (!out.close()) {
                report.problems.push_back(listPath + ": " + out.error() + "; not unpacked");
                continue;
            }
            // The list as the batch line names it: its own short form, which exists now.
            const std::string shortList = GetShortName(listPath);
            if (shortList.empty() || !big::PathProblem(shortList).empty()) {
                report.problems.push_back(listPath + ": its short form " +
                                          (shortList.empty() ? std::string("cannot be had")
                                                             : big::PathProblem(shortList)) +
                                          "; not unpacked");
                continue;
            }
            WriteOrThrow(batch, extractBatch,
                         big::ExtractBatchLine(shortProgram, a.shortPath, shortList));
            Pump(pump);
        }
        if (!batch.close())
            throw FileAccessError(extractBatch, std::nullopt, batch.error());
    }
    Pump(pump);

    message.setMessage("Extracting contents of " + std::to_string(m) + " BIG files.");
    message.repaint();
    NoteBatch(RunCommandLine("\"" + extractBatch + "\""), report);
    return report;
}

} // namespace morvane
