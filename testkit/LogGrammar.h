// The grammar of a test's log, as the window writes it from Start to Stop: for the end-to-end
// tests' repeated runs and the benchmarks, which check every test they run against it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

// What a test's log must say beyond its grammar.
struct ExpectedLog {
    enum class Timeout { Never, Maybe, Always } timeout = Timeout::Maybe;
    bool mismatches = false;
};

// Checks the log of one test from Start to Stop; returns what is wrong, empty if nothing is.
// `totals` is the line just before "Done." that names a difference between the bytes written
// and read, where the test must end with one; a clean line ends without.
std::string LogFault(const QStringList& lines, const ExpectedLog& expected,
                     const QString& totals = {});

// The tests in a log of several, each from its empty line on.
QList<QStringList> TestsIn(const QStringList& log);
