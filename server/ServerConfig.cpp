#include "ServerConfig.h"

#ifndef TARVOLO_VERSION
#error "TARVOLO_VERSION must be set by the build"
#endif

#include <charconv>
#include <cstdio>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace tarvolo::server {

namespace {

bool parseNumber(
    const std::string &text, unsigned long long min, unsigned long long max, unsigned long long &out)
{
    if (text.empty())
        return false;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return false;
    out = v;
    return true;
}

struct NumericOption {
    const char *name;
    unsigned long long min, max;
    void (*apply)(ServerConfig &, unsigned long long);
};

const NumericOption kNumericOptions[] = {
    {"--max-clients", 1, 1000000, [](ServerConfig &c, unsigned long long v) { c.maxClients = v; }},
    {"--grace", 0, 3600000,
        [](ServerConfig &c, unsigned long long v) { c.grace = std::chrono::milliseconds(v); }},
    {"--write-gap", 0, 10000,
        [](ServerConfig &c, unsigned long long v) { c.writeGap = std::chrono::milliseconds(v); }},
    {"--stall-timeout", 100, 3600000,
        [](ServerConfig &c, unsigned long long v) { c.stallTimeout = std::chrono::milliseconds(v); }},
    {"--max-read", 512, 16 * 1024 * 1024, [](ServerConfig &c, unsigned long long v) { c.maxRead = v; }},
    {"--max-queue", 4096, 1ULL << 32, [](ServerConfig &c, unsigned long long v) { c.maxQueue = v; }},
    {"--max-nick", 1, 64 * 1024, [](ServerConfig &c, unsigned long long v) { c.maxNick = v; }},
};

} // namespace

bool isNumericAddress(const std::string &text)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *res = nullptr;
    if (getaddrinfo(text.c_str(), "0", &hints, &res) != 0)
        return false;
    freeaddrinfo(res);
    return true;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string> &args)
{
    ParsedCommandLine result;
    auto fail = [&result](std::string message) {
        result.outcome = ParsedCommandLine::Outcome::Error;
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            result.outcome = ParsedCommandLine::Outcome::Help;
            return result;
        }
        if (name == "--version" || name == "-V") {
            result.outcome = ParsedCommandLine::Outcome::Version;
            return result;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        if (name == "--bind") {
            if (!takeValue())
                return fail("--bind needs an address");
            std::string address = value;
            if (address.size() > 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            if (!isNumericAddress(address))
                return fail("--bind: '" + value + "' is not a numeric IPv4 or IPv6 address");
            result.config.binds.push_back(address);
            continue;
        }
        const NumericOption *option = nullptr;
        for (const auto &o : kNumericOptions)
            if (name == o.name)
                option = &o;
        if (!option)
            return fail("unknown option '" + args[i] + "' (see --help)");
        if (!takeValue())
            return fail(name + " needs a value");
        unsigned long long v = 0;
        if (!parseNumber(value, option->min, option->max, v))
            return fail(name + ": '" + value + "' is not a whole number from " + std::to_string(option->min) +
                " to " + std::to_string(option->max));
        option->apply(result.config, v);
    }
    return result;
}

std::string helpText(const std::string &program)
{
    ServerConfig d;
    return "Usage: " + program +
        " [options]\n"
        "Chat server for Tarvolo clients. Listens on four TCP ports per address:\n"
        "chat 10420, roster 4201, leave 10081, join 10082.\n"
        "\n"
        "Options:\n"
        "  --bind ADDRESS         Listen on this numeric IPv4 or IPv6 address; repeat for\n"
        "                         several. Default: every interface, IPv4 and IPv6.\n"
        "  --max-clients N        Clients to hold (four connections each); more connections\n"
        "                         are refused. The open-file limit is raised as far as allowed\n"
        "                         and a warning is printed when it is too low. Default " +
        std::to_string(d.maxClients) +
        ".\n"
        "  --grace MS             A user whose roster connection closes without a leave notice\n"
        "                         is announced as gone after MS milliseconds, unless the same\n"
        "                         nickname registers again from the same address. Default " +
        std::to_string(d.grace.count()) +
        ".\n"
        "  --write-gap MS         Pause between two writes on one connection. Default " +
        std::to_string(d.writeGap.count()) +
        ".\n"
        "  --stall-timeout MS     Close a connection whose pending output has not moved for MS\n"
        "                         milliseconds. Default " +
        std::to_string(d.stallTimeout.count()) +
        ".\n"
        "  --max-read BYTES       Largest single read. Default " +
        std::to_string(d.maxRead) +
        ".\n"
        "  --max-queue BYTES      Output queued for one connection before the client is\n"
        "                         disconnected as too slow. Default " +
        std::to_string(d.maxQueue) +
        ".\n"
        "  --max-nick BYTES       Longest nickname accepted. Default " +
        std::to_string(d.maxNick) +
        ".\n"
        "  -h, --help             Show this text.\n"
        "  -V, --version          Show the version.\n"
        "\n"
        "Messages have no framing: whatever one read returns is one message. An arrival\n"
        "larger than --max-read is handled in pieces of that size, each checked on its own,\n"
        "so of an over-long chat line only the first piece can pass. Each message goes out in\n"
        "a write of its own with TCP_NODELAY and the write gap between writes, so that it\n"
        "reaches the client as an arrival of its own. That is best effort, not a guarantee:\n"
        "a slow network or a slow reader can still join or split messages.\n"
        "\n"
        "Users: a nickname on a roster connection puts that nickname at the sender's\n"
        "address on line; the same nickname may be on line from several addresses.\n"
        "\n"
        "Checks (text is treated as opaque Windows-1252 bytes, nicknames compared bytewise):\n"
        "  - A nickname (roster or join channel) must be 1 to --max-nick bytes without\n"
        "    control characters (bytes below 0x20 and 0x7F); one per connection.\n"
        "  - A chat line is relayed only if it starts with \"<\", a nickname online from the\n"
        "    sender's address, and \"> \".\n"
        "  - A leave notice is honoured only if it is exactly a nickname online from the\n"
        "    sender's address; after it the user is off line.\n"
        "Anything else is dropped and the refusal is logged without its content.\n"
        "\n"
        "Log: one line per connection, user online, join, leave and refusal, with a\n"
        "timestamp, on standard output. Chat content is never logged. When standard\n"
        "output is the systemd journal (JOURNAL_STREAM names it), the lines carry no\n"
        "timestamp of their own: the journal adds one.\n"
        "SIGINT or SIGTERM stop the server (exit status 0).\n";
}

std::string versionText() { return "tarvolo-server (Tarvolo) " TARVOLO_VERSION "\n"; }

bool isJournalStream(const char *journalStream, int fd)
{
    if (!journalStream)
        return false;
    unsigned long long device = 0, inode = 0;
    char tail = 0;
    if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &tail) != 2)
        return false;
    struct stat st { };
    if (fstat(fd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
        static_cast<unsigned long long>(st.st_ino) == inode;
}

} // namespace tarvolo::server
