#include "Modes.h"
#include "Support.h"

namespace benchapp {

// Exec to the program's first painted frame; PROGRAM prints "painted <ns>".
int runLaunch(const char *keyName, const std::vector<std::string> &command)
{
    int out = -1;
    const qint64 t0 = nowNs();
    const pid_t pid = spawn(command, &out);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // Each stamp is "<what> <ns>"; the first paint is the figure, the others
    // show where the time went.
    long long paintedAt = 0, qappAt = 0, shownAt = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        char what[32] = {};
        long long ns = 0;
        if (std::sscanf(text.substr(at, eol - at).c_str(), "%31s %lld", what, &ns) == 2) {
            const std::string w = what;
            (w == "painted" ? paintedAt : w == "qapp" ? qappAt : w == "shown" ? shownAt : ns) = ns;
        }
        at = eol + 1;
    }
    if (!paintedAt || !qappAt || !shownAt)
        die(command[0] + " did not report its first paint");
    const std::string k = keyName;
    key(keyName, double(paintedAt - t0) / 1e6);
    key((k + ".qapp").c_str(), double(qappAt - t0) / 1e6);
    key((k + ".shown").c_str(), double(shownAt - t0) / 1e6);
    return 0;
}

} // namespace benchapp
