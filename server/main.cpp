// tarvolo-server: the chat server the Tarvolo clients connect to.
#include "ChatServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A signal handler is passed only the signal number, so it finds the server here; null means there
// is nothing to stop.
tarvolo::server::ChatServer *g_server = nullptr;

extern "C" void onStopSignal(int)
{
    if (g_server)
        g_server->RequestStop();
}

} // namespace

int main(int argc, char **argv)
{
    using namespace tarvolo::server;
    std::string program = argc > 0 ? argv[0] : "tarvolo-server";
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    program = program.substr(program.find_last_of('/') + 1);
    // With argc 0 the range is empty instead of starting past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedCommandLine parsed = parseCommandLine(args);
    if (parsed.outcome == ParsedCommandLine::Outcome::Help) {
        std::fputs(helpText(program).c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == ParsedCommandLine::Outcome::Version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == ParsedCommandLine::Outcome::Error) {
        std::fprintf(stderr, "tarvolo-server: %s\n", parsed.error.c_str());
        return 2;
    }

    if (isJournalStream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO))
        parsed.config.logTimestamps = false;

    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    ChatServer server(parsed.config);

    // No binds means one IPv4 and one IPv6 wildcard, so 2 * 4 = 8 is passed below; three binds
    // give 12.
    const std::size_t addresses = parsed.config.binds.empty() ? 2 : parsed.config.binds.size();
    FileLimit limit = raiseOpenFileLimit(parsed.config.maxClients, addresses * 4);
    if (limit.soft != limit.before)
        server.WriteLog("open-file limit raised from " + std::to_string(limit.before) + " to " +
            std::to_string(limit.soft));
    // A low limit is only warned about; start-up goes on.
    if (!limit.Enough()) {
        std::string warning = "warning: open-file limit " + std::to_string(limit.soft) + " is too low for " +
            std::to_string(parsed.config.maxClients) + " clients (about " + std::to_string(limit.needed) +
            " needed); raise the hard limit (ulimit -Hn) or lower --max-clients";
        server.WriteLog(warning);
        std::fprintf(stderr, "tarvolo-server: %s\n", warning.c_str());
    }

    std::string error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "tarvolo-server: %s\n", error.c_str());
        return 1;
    }

    // Set before the handlers are installed, so the first signal they catch finds the server.
    g_server = &server;
    struct sigaction sa { };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    int rc = server.Run();
    // Cleared while the server still exists, so a late signal finds null, not a destroyed object.
    g_server = nullptr;
    return rc;
}
