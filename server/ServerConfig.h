#pragma once
// Run-time settings of tarvolo-server and the command line that fills them.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tarvolo::server {

struct ServerConfig {
    // Numeric addresses to listen on; empty means every IPv4 and IPv6 interface.
    std::vector<std::string> binds;
    // Clients the server plans for: the open-file limit is checked against it and
    // connections beyond four per client are turned away.
    std::size_t maxClients = 1024;
    // A user whose roster connection closes without a leave notice is announced as
    // gone only after this long, so a reconnect (four closes, four opens) is no leave.
    std::chrono::milliseconds grace{1500};
    // Pause between two writes on one connection, so that messages arrive apart.
    std::chrono::milliseconds writeGap{3};
    // A connection whose pending output has not moved for this long is closed.
    std::chrono::milliseconds stallTimeout{10000};
    // Largest single read.
    std::size_t maxRead = 64 * 1024;
    // Output queued for one connection, counted with what each entry costs,
    // before that connection is dropped.
    std::size_t maxQueue = 1024 * 1024;
    // Longest nickname accepted on the roster and join channels.
    std::size_t maxNick = 256;
    // Longest chat line relayed in one piece; longer ones go in parts.
    std::size_t maxLine = 16 * 1024;
    // The longest wait for the rest of a message whose input ended exactly on
    // full segments.
    std::chrono::milliseconds quietGap{1000};
    // Time for a new connection to name its user or be paired with one that did.
    std::chrono::milliseconds identify{5000};
    // Chat lines per user: a burst, then a steady rate a second (0: no limit).
    std::size_t chatBurst = 30;
    std::size_t chatRate = 3;
    // Registrations per address: a burst, then a steady rate a minute.
    std::size_t registerBurst = 10;
    std::size_t registerPerMinute = 30;
    // Connections from one address.
    std::size_t perAddress = 32;
    // Memory for queued output and buffered input, all connections together.
    std::size_t memoryBudget = 64 * 1024 * 1024;
    // Off when a log that stamps lines itself (the journal) reads standard output.
    bool logTimestamps = true;
};

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    ServerConfig config;
    std::string error; // one line, for Outcome::Error
};

ParsedCommandLine parseCommandLine(const std::vector<std::string> &args);
std::string helpText(const std::string &program);
// What --version prints: program, package in brackets, version.
std::string versionText();

// True when JOURNAL_STREAM (its value given as journalStream, "device:inode")
// names the file that fd is open on, i.e. systemd's journal reads that fd.
bool isJournalStream(const char *journalStream, int fd);

// True when text is a numeric IPv4 or IPv6 address (never looked up by name).
bool isNumericAddress(const std::string &text);

} // namespace tarvolo::server
