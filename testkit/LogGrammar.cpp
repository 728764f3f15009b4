// The log's grammar, as the window writes it.
#include "LogGrammar.h"

#include "SharedState.h"

#include <QRegularExpression>

// The window writes "", then "Reading..." and "Writing..." in either order, the mismatches,
// "READ TIMEOUT" at most once, "<n> mismatches", and "Done." last; "Stopping..." comes once,
// anywhere after the empty line. A flood may leave mismatch lines out of the log (or out of the
// relay's queue), and only then, with one "... <k> lines left out ..." after the head that counts
// at least the mismatch lines missing, may the log show fewer mismatches than n.
std::string LogFault(const QStringList& lines, const ExpectedLog& expected, const QString& totals) {
    static const QRegularExpression mismatchLine(
        QStringLiteral("^Mismatch, [0-9A-F]{2} <> [0-9A-F]{2}$"));
    static const QRegularExpression tallyLine(QStringLiteral("^(\\d+) mismatches$"));
    static const QRegularExpression leftOutLine(
        QStringLiteral("^\\.\\.\\. (\\d+) lines left out \\.\\.\\.$"));
    const auto fault = [&lines](const std::string& what) {
        return what + " (" + std::to_string(lines.size()) + " lines, last '" +
               (lines.isEmpty() ? std::string() : lines.back().toStdString()) + "')";
    };
    if (lines.isEmpty() || lines.back() != QLatin1String("Done."))
        return fault("does not end in Done.");
    const qsizetype tally = lines.indexOf(tallyLine);
    if (tally < 0 || lines.lastIndexOf(tallyLine) != tally)
        return fault("not one '<n> mismatches'");
    const long long counted = tallyLine.match(lines[tally]).captured(1).toLongLong();
    static const QRegularExpression onItsWayLine(QStringLiteral(
        "^\\d+ bytes written were still on their way back when Stop closed the port\\.$"));
    if (!totals.isEmpty() && (lines.size() < 2 || lines[lines.size() - 2] != totals))
        return fault("no '" + totals.toStdString() + "' before Done.");
    // A paced line can hold more than Stop waits for: those bytes were late, not lost.
    const bool totalsEnd =
        !totals.isEmpty() ||
        (lines.size() >= 2 && onItsWayLine.match(lines[lines.size() - 2]).hasMatch());
    for (qsizetype i = tally + 1; i + (totalsEnd ? 2 : 1) < lines.size(); ++i) {
        if (lines[i] != QLatin1String("Stopping..."))
            return fault("'" + lines[i].toStdString() + "' after the tally");
    }
    const long long shown = lines.filter(mismatchLine).size();
    const qsizetype marker = lines.indexOf(leftOutLine);
    if (marker >= 0 && (lines.lastIndexOf(leftOutLine) != marker || marker > tally))
        return fault("not one '... <k> lines left out ...' before the tally");
    const bool cut = marker >= 0;
    const long long leftOut = cut ? leftOutLine.match(lines[marker]).captured(1).toLongLong() : 0;
    // Stop's line is never left out, however many lines a flood brings after it.
    const qsizetype stopping = lines.count(QStringLiteral("Stopping..."));
    if (stopping != 1)
        return fault("not one Stopping...");
    if (shown > counted || shown + leftOut < counted)
        return fault(std::to_string(shown) + " mismatch lines and " + std::to_string(leftOut) +
                     " left out for " + std::to_string(counted));
    if (expected.mismatches != (counted > 0))
        return fault(std::to_string(counted) + " mismatches");

    // The head: the empty line, then the workers' first lines in either order, among which
    // comes the line of a Stop clicked before they were queued. A flood that cut the log may
    // have taken lines of the head.
    qsizetype body = 0;
    while (body < tally &&
           ((body == 0 && lines[body].isEmpty()) || lines[body] == QLatin1String("Stopping...") ||
            lines[body] == QLatin1String("Reading...") ||
            lines[body] == QLatin1String("Writing...")))
        ++body;
    const QStringList head = lines.mid(0, body);
    if (!cut && !(lines[0].isEmpty() && head.count(QStringLiteral("Reading...")) == 1 &&
                  head.count(QStringLiteral("Writing...")) == 1))
        return fault("no '', Reading..., Writing... at the head");
    bool timedOut = false;
    for (qsizetype i = body; i < tally; ++i) {
        const QString& line = lines[i];
        if (line == QLatin1String("Stopping...") || line == QLatin1String(kPortGoneLine) ||
            i == marker)
            continue;
        if (line == QLatin1String("READ TIMEOUT") && !timedOut) {
            timedOut = true;
            continue;
        }
        if (timedOut || !mismatchLine.match(line).hasMatch())
            return fault("'" + line.toStdString() + "' at line " + std::to_string(i + 1));
    }
    if (timedOut ? expected.timeout == ExpectedLog::Timeout::Never
                 : expected.timeout == ExpectedLog::Timeout::Always)
        return fault(timedOut ? "an unexpected READ TIMEOUT" : "no READ TIMEOUT");
    return {};
}

QList<QStringList> TestsIn(const QStringList& log) {
    QList<QStringList> tests;
    for (const QString& line : log) {
        if (line.isEmpty() || tests.isEmpty())
            tests.append(QStringList());
        tests.back().append(line);
    }
    return tests;
}
