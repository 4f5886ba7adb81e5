#include "Modes.h"
#include "Support.h"

namespace benchapp {

// Resident bytes a transcript line: lines appended through the handler's path,
// less the shown window's own, less 2 bytes a character (CR LF included).
int runMemory(qint64 n)
{
    auto window = openWindow();
    std::vector<QString> pool;
    for (const std::string &s : linePool())
        pool.push_back(QString::fromLatin1(s.data(), qsizetype(s.size())));
    malloc_trim(0);
    const long before = rssBytes();
    for (qint64 i = 0; i < n; ++i) {
        window->Session().Arrived(chat::Channel::Chat, pool[std::size_t(i) & 4095]);
        if ((i & 63) == 0)
            QCoreApplication::processEvents();
    }
    pumpUntil([] { return false; }, 100);
    malloc_trim(0);
    const long after = rssBytes();
    const double textBytes = 2.0 * double(kLineBytes + 2) * double(n);
    const std::string k = "memory." + std::to_string(n);
    key((k + ".perline").c_str(), (double(after - before) - textBytes) / double(n));
    key((k + ".mib").c_str(), double(after - before) / 1048576.0);
    if (window->Text1->Length() != n * (kLineBytes + 2))
        die("transcript length is off");
    return 0;
}

} // namespace benchapp
