/*
 * Declares the entry points from which main() picks one by its first argument, returning the
 * result as the process's exit status.
 */
#pragma once
// The modes of bench_app, one file each; see main.cpp for how each is called.
#include <QString>

#include <string>
#include <vector>

#include <sys/types.h>

namespace benchapp {

int runLaunch(const char *keyName, const std::vector<std::string> &command);
// A budgetS of 0 means no time limit; otherwise time is checked only after each 1,000 arrivals, so
// a run can overshoot it.
int runArrivals(const QString &kind, qint64 n, double budgetS);
int runMemory(qint64 n);
int runStall(const char *address, qint64 lines, double rate, const std::string &tag);
int runLineServer(const char *address, qint64 lines);
int runLineClient(const char *address, qint64 lines, double gapMs);
int runWindowSender(const char *address, qint64 lines, double gapMs);
int runLatency(const char *address, qint64 lines, const std::string &tag, bool outside = false);
// Called before main() creates the QApplication, as are runLaunch, runLineServer, runLineClient
// and runEcho, so none of these may use widgets.
int runEchoPeer(const char *address, int port);
int runEcho(const char *address, qint64 lines);
int runIdle(const char *address, double seconds);
int runSteady(const char *address, double rate, double seconds, const std::string &tag);

} // namespace benchapp
