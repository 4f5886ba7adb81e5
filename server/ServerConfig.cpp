/*
 * Turns the command line into a ServerConfig and supplies the texts for help and version.
 * Arguments are read once, from left to right: the few special options are handled in the parser
 * itself, while the numeric ones go through a table whose rows hold the accepted range and the
 * field to set. A new numeric option therefore needs a row in the table and a paragraph in the
 * help, but no change to the parser. Nothing here prints or exits; outcomes and messages go back
 * to the caller. A separate check tells whether a descriptor is the systemd journal's stream.
 */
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

// Accepts plain decimal digits and nothing else, because std::from_chars skips no blanks and takes
// no plus sign, nor a minus for an unsigned type. So "-1" is refused instead of wrapping round to
// a huge number, and "12ms" is refused because reading stops at the "m". Both bounds are
// inclusive, and `out` is left untouched on failure.
bool parseNumber(
    const std::string &text, unsigned long long min, unsigned long long max, unsigned long long &out)
{
    // An argument such as "--grace=" arrives here with an empty value.
    if (text.empty())
        return false;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The error code has to be tested as well as the range: on overflow from_chars consumes all
    // the digits but leaves v at 0. For "--grace 99999999999999999999" the end pointer and the
    // bounds 0 to 3600000 would both look right, and only `ec` tells that the number did not fit.
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return false;
    out = v;
    return true;
}

// One row of the option table. `apply` is a plain function pointer, so the lambdas in the table
// must not capture anything. It does no checking of its own and relies on parseNumber having kept
// the value between `min` and `max`.
struct NumericOption {
    const char *name;
    unsigned long long min, max;
    void (*apply)(ServerConfig &, unsigned long long);
};

// Bounds are in the unit the user types, which for --memory is MiB: 8 is stored as 8388608 bytes,
// and the cast to std::size_t comes before the multiplication so that the product is not computed
// in a narrower type. --per-address starts at 4 because one window opens four connections. Zero is
// accepted by --grace, --write-gap and --chat-rate only, and for the last it means no limit. The
// upper bound of --max-queue is written with ULL because a shift by 32 does not fit an int.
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
    {"--max-nick", 1, 1024, [](ServerConfig &c, unsigned long long v) { c.maxNick = v; }},
    {"--max-line", 2048, 1024 * 1024, [](ServerConfig &c, unsigned long long v) { c.maxLine = v; }},
    {"--quiet-gap", 1, 60000,
        [](ServerConfig &c, unsigned long long v) { c.quietGap = std::chrono::milliseconds(v); }},
    {"--identify-timeout", 100, 3600000,
        [](ServerConfig &c, unsigned long long v) { c.identify = std::chrono::milliseconds(v); }},
    {"--chat-burst", 1, 1000000, [](ServerConfig &c, unsigned long long v) { c.chatBurst = v; }},
    {"--chat-rate", 0, 1000000, [](ServerConfig &c, unsigned long long v) { c.chatRate = v; }},
    {"--register-burst", 1, 1000000, [](ServerConfig &c, unsigned long long v) { c.registerBurst = v; }},
    {"--register-rate", 1, 1000000, [](ServerConfig &c, unsigned long long v) { c.registerPerMinute = v; }},
    {"--per-address", 4, 1000000, [](ServerConfig &c, unsigned long long v) { c.perAddress = v; }},
    {"--memory", 8, 1 << 20,
        [](ServerConfig &c, unsigned long long v) { c.memoryBudget = std::size_t(v) * 1024 * 1024; }},
};

} // namespace

// Lets getaddrinfo do the parsing, so that IPv4 and IPv6 spellings are judged by the system's own
// rules. A host name such as "localhost" is refused.
bool isNumericAddress(const std::string &text)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST forbids a name lookup, so this check never waits for a DNS server.
    // AI_NUMERICSERV does the same for the port, where "0" is merely a number that parses.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *res = nullptr;
    if (getaddrinfo(text.c_str(), "0", &hints, &res) != 0)
        return false;
    // The list exists only after success, so the failing path above has nothing to free. Only the
    // fact that it parsed is of use here.
    freeaddrinfo(res);
    return true;
}

// `args` must not include the program's name, since reading starts at index 0. The first help,
// version or error ends the parse: "--help --bogus" asks for help, while "--bogus --help" is an
// error. A numeric option given twice keeps its later value, whereas each --bind adds an address.
ParsedCommandLine parseCommandLine(const std::vector<std::string> &args)
{
    ParsedCommandLine result;
    // Returns a copy of `result`, which lets each error path be a single return statement. Options
    // applied before the error are still in its config, so the outcome has to be looked at first.
    auto fail = [&result](std::string message) {
        result.outcome = ParsedCommandLine::Outcome::Error;
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only arguments that begin with "--" are split, and at the first "=", so a value may
        // itself hold one. "--grace=500" becomes the name "--grace" and the value "500". The value
        // is copied out before resize cuts it off the name.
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
        // Gives the option its value, either the part after "=", even if empty, or the next
        // argument. In the second case it moves the loop's own index on, so it must be called once
        // per option, and only after the name is recognised. The next argument is taken whatever
        // it looks like: in "--grace --help" the value is "--help", which parseNumber then
        // refuses.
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
            // Allows the bracketed form that IPv6 addresses have in URLs: "[::1]" is checked and
            // stored as "::1". With only two characters there is nothing inside, so "[]" stays as
            // it is. `value` keeps what the user typed for the error message.
            if (address.size() > 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            if (!isNumericAddress(address))
                return fail("--bind: '" + value + "' is not a numeric IPv4 or IPv6 address");
            // Addresses are kept in the order given, and a repeated one is not merged. The list
            // stays as it was when --bind is absent, which the help describes as every interface.
            result.config.binds.push_back(address);
            continue;
        }
        // The search does not stop at a match, so if two rows had the same name the later one
        // would win; keep names unique.
        const NumericOption *option = nullptr;
        for (const auto &o : kNumericOptions)
            if (name == o.name)
                option = &o;
        // Quotes the argument as typed, with any "=value" part. That works only because takeValue
        // has not run yet and `i` still points at the option; the messages after it use `name`
        // instead.
        if (!option)
            return fail("unknown option '" + args[i] + "' (see --help)");
        if (!takeValue())
            return fail(name + " needs a value");
        unsigned long long v = 0;
        // The bounds in the message come from the same row as the check, so they cannot disagree:
        // "--max-nick 0" is answered with "from 1 to 1024".
        if (!parseNumber(value, option->min, option->max, v))
            return fail(name + ": '" + value + "' is not a whole number from " + std::to_string(option->min) +
                " to " + std::to_string(option->max));
        option->apply(result.config, v);
    }
    return result;
}

std::string helpText(const std::string &program)
{
    // A fresh ServerConfig, not the one being parsed, so the text shows the built-in defaults even
    // when "--grace 5" stands before "--help".
    const ServerConfig d;
    // Generic because the fields need not share one integer type.
    auto n = [](auto v) { return std::to_string(v); };
    auto ms = [](std::chrono::milliseconds v) { return std::to_string(v.count()); };
    // One long chain of +, which works because its left end is a std::string; neighbouring
    // literals without a + are joined by the compiler first. Where a default is inserted, both
    // sides need their +. The memory default is shifted right by 20 to undo the multiplication in
    // the option table, so 8388608 bytes would show as 8.
    return "Usage: " + program +
        " [options]\n"
        "Chat server for Tarvolo clients. Listens on four TCP ports per address:\n"
        "chat 10420, roster 4201, leave 10081, join 10082.\n"
        "\n"
        "Options:\n"
        "  --bind ADDRESS         Listen on this numeric IPv4 or IPv6 address; repeat for\n"
        "                         several. Default: every interface, IPv4 and IPv6.\n"
        "  --max-clients N        Clients to hold (four connections each); more connections\n"
        "                         are refused, and an eighth of the slots is kept for\n"
        "                         addresses that hold few. The open-file limit is raised as far\n"
        "                         as allowed and a warning is printed when it is too low.\n"
        "                         Default " +
        n(d.maxClients) +
        ".\n"
        "  --per-address N        Connections from one address. Default " +
        n(d.perAddress) +
        ".\n"
        "  --grace MS             A user whose roster and join connections close without a leave\n"
        "                         notice is announced as gone after MS milliseconds, unless the\n"
        "                         same nickname registers again from the same address. Default " +
        ms(d.grace) +
        ".\n"
        "  --identify-timeout MS  A connection that has not named its user (roster or join) or\n"
        "                         been paired with one that did is closed after MS. Default " +
        ms(d.identify) +
        ".\n"
        "  --quiet-gap MS         Longest wait for the rest of a message whose input ended\n"
        "                         exactly on full TCP segments. Default " +
        ms(d.quietGap) +
        ".\n"
        "  --max-line BYTES       Longest chat line relayed in one piece. Default " +
        n(d.maxLine) +
        ".\n"
        "  --max-nick BYTES       Longest nickname accepted. Default " +
        n(d.maxNick) +
        ".\n"
        "  --chat-burst N         Chat lines a user may send at once. Default " +
        n(d.chatBurst) +
        ".\n"
        "  --chat-rate N          Chat lines a second after the burst; a user who sends faster\n"
        "                         is read no faster than that. Bytes are shared too: a user\n"
        "                         256 KiB at once, then 32 KiB a second; the users of one\n"
        "                         address together 512 KiB, then 64 KiB a second. 0: no\n"
        "                         limit of either. Default " +
        n(d.chatRate) +
        ".\n"
        "  --register-burst N     Registrations from one address at once. Default " +
        n(d.registerBurst) +
        ".\n"
        "  --register-rate N      Registrations a minute from one address after the burst.\n"
        "                         Default " +
        n(d.registerPerMinute) +
        ".\n"
        "  --memory MIB           Memory for queued output and buffered input of all\n"
        "                         connections together; when it is reached the connections\n"
        "                         furthest behind are dropped first. Default " +
        n(d.memoryBudget >> 20) +
        ".\n"
        "  --write-gap MS         Least pause between two writes on one connection. Default " +
        ms(d.writeGap) +
        ".\n"
        "  --stall-timeout MS     Close a connection whose pending output has not moved for MS\n"
        "                         milliseconds. Default " +
        ms(d.stallTimeout) +
        ".\n"
        "  --max-read BYTES       Largest single read. Default " +
        n(d.maxRead) +
        ".\n"
        "  --max-queue BYTES      Output queued for one connection, each entry counted with what it\n"
        "                         costs, before the client is disconnected as too slow.\n"
        "                         Default " +
        n(d.maxQueue) +
        ".\n"
        "  -h, --help             Show this text.\n"
        "  -V, --version          Show the version.\n"
        "\n"
        "Messages have no framing; where one ends is read from the stream, not the clock. A\n"
        "client sends each message in one send, and TCP splits only a message longer than a\n"
        "segment, every piece but the last a full segment. So input that ends short of a full\n"
        "segment (the connection's segment size, from the kernel) ends its message: a nickname,\n"
        "a leave notice or a chat line is relayed at once. Input that ended exactly on full\n"
        "segments may be the front of a longer send (while data the server sent is missing at\n"
        "the client, and for a second after the server resent some, the client's segments may\n"
        "carry SACK blocks and be up to 28 bytes short; input that ends that close counts too):\n"
        "the server waits for the rest as long as a retransmission takes on that connection,\n"
        "one lost resend included (three times the client's retransmission timeout, reckoned\n"
        "from the kernel's round trip as a client's stack does with its usual floor of 200 ms,\n"
        "and doubled as often as the server's own timeout on that connection is backing off,\n"
        "plus a round trip), at least 10 ms and at most --quiet-gap, and then takes what it\n"
        "has. Text without a name on a window's own chat connection is such a rest, or a line\n"
        "sent slowly, and goes out under the window's name; text under another name is refused.\n"
        "Several chat lines in one read are split where the sender's next \"<NAME> \" begins. The\n"
        "rest of a line that comes after the wait goes out under the sender's name: nothing is\n"
        "dropped. A chat line longer than --max-line goes on in parts of at most that size,\n"
        "each under the sender's name. Line breaks and other control characters in a chat line\n"
        "are replaced by blanks, so no line can pose as another. Writes use TCP_NODELAY; a\n"
        "connection's next write waits for the write gap and until the peer has acknowledged\n"
        "the last one, so that a resend never carries two. With only one write in flight a lost\n"
        "one is resent on a timeout, so the server's own timeout has a floor of 5 ms instead of\n"
        "200 ms (TCP_RTO_MIN_US, where the kernel has it). On the chat and join channels all\n"
        "that waits for a receiver then goes in one write, the messages joined by CR LF (the\n"
        "client shows each as a line of its own); roster entries and leave notices go one to a\n"
        "write. That is best effort, not a guarantee: a reader slower than the write gap can\n"
        "still find two messages in one read. What waits for a receiver on the chat channel\n"
        "goes out by speaker, an even share of bytes each, each speaker's lines in order: a\n"
        "user who says little is not queued behind those who send at their limits.\n"
        "\n"
        "Users: a window opens its four connections together, chat, roster, leave, join, in\n"
        "that order. A chat connection starts a client; each other connection joins the\n"
        "newest client from its address, opened within 3.5 s, that it follows in that order\n"
        "(one that came out of order, as after a lost SYN, fills a gap only when none fits),\n"
        "so a connection a neighbour left waiting from before is never taken for the\n"
        "window's. Its nickname (roster or join) names them all. A chat connection fills a\n"
        "client's gap only once that client is 0.5 s old (a lost SYN is resent a second later\n"
        "at the soonest), or when its first line is under that client's name and it came\n"
        "after the client's others. Nothing that arrives on a chat or leave connection before\n"
        "its client has registered is relayed: it is dropped and logged. A nickname belongs\n"
        "to the client that registered it until its connections close and the grace period\n"
        "ends; it is compared after upper-casing, with no-break spaces taken as blanks and\n"
        "trailing blanks dropped. Names that could pass for another are refused, not cleaned:\n"
        "names holding \"<\" or \">\", and names holding characters drawn as nothing (the soft\n"
        "hyphen, controls, bytes Windows-1252 leaves unassigned). A second registration of a\n"
        "name online is refused; from the same address it waits up to 1.5 s for the old\n"
        "connections to close, as a reconnecting window's do, and the newest such window gets\n"
        "the name. Chat lines must start with \"<\", the client's own nickname and \"> \"; a\n"
        "leave notice must be that nickname. The join announcement is written by the server,\n"
        "once per registration. After its leave notice a client is sent nothing more of the\n"
        "room; its next Connect starts afresh.\n"
        "What remains: a neighbour on the same machine who opens a connection in the very\n"
        "moment between a window's own connections can still take that one's place, and two\n"
        "windows on one machine that connect at the same moment can be paired wrongly, each\n"
        "then holding a connection of the other, until they connect again.\n"
        "\n"
        "Refusals: a client refused (nickname taken, too long, blank or holding characters\n"
        "refused above; server full; too many connections or logins from its address) is sent\n"
        "a plain sentence on its join channel, which it shows in its transcript, telling the\n"
        "user to choose Disconnect in the Login menu and connect again, and is then closed. Refused messages "
        "are dropped; the log gets the first from each address in\n"
        "every 10 s and then a count, never their content.\n"
        "\n"
        "Log: one line per connection closed, user online, join, leave and refusal, with a\n"
        "timestamp and nicknames in UTF-8, on standard output, through a buffer of 1 MiB: when the output is "
        "too slow,\n"
        "lines are dropped and counted, and the server goes on. Chat content is never logged.\n"
        "When standard output is the systemd journal (JOURNAL_STREAM names it), the lines\n"
        "carry no timestamp of their own: the journal adds one.\n"
        "SIGINT or SIGTERM stop the server (exit status 0): every join connection is sent\n"
        "one sentence saying that the server is stopping, then every connection is closed.\n";
}

// The version is joined to its neighbours as a string literal, so the build must define
// TARVOLO_VERSION with its quotes. The #error above checks only that it is defined.
std::string versionText() { return "tarvolo-server (Tarvolo) " TARVOLO_VERSION "\n"; }

// systemd sets JOURNAL_STREAM to the device and inode number of the stream it connected. The
// variable is inherited and outlives a redirection, so its presence alone proves nothing; it has
// to be compared with what `fd` refers to now.
bool isJournalStream(const char *journalStream, int fd)
{
    // A null pointer is what getenv gives for a variable that is not set.
    if (!journalStream)
        return false;
    unsigned long long device = 0, inode = 0;
    char tail = 0;
    // The trailing %c is there to catch leftovers: "8:1234" fills two fields and passes, "8:1234x"
    // fills three and "8:" only one, and both are refused.
    if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &tail) != 2)
        return false;
    struct stat st { };
    // A descriptor that cannot be examined, such as a closed one, counts as not the journal.
    if (fstat(fd, &st) != 0)
        return false;
    // Both numbers must match, since an inode number is unique only within its device. The casts
    // bring the system's own types, which differ between platforms, to the type that was parsed.
    return static_cast<unsigned long long>(st.st_dev) == device &&
        static_cast<unsigned long long>(st.st_ino) == inode;
}

} // namespace tarvolo::server
