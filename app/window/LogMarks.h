// The bounded log's marks in its document: the marker lines that count the lines left out, and
// the one line that the bound keeps.
#pragma once

#include <cstdint>

class QTextDocument;

// The log's lines: its blocks, but for the empty one after a final line break.
int LineCount(const QTextDocument& doc);

// The marker after the head: its block number, or -1. It stands after the head unless the user's
// edits have moved it.
int FindMarker(const QTextDocument& doc);

// The marker before the newest lines, while older lines still stand between it and the marker
// after the head (see AppendToLog): its block number after `marker`, or -1.
int FindNewerMarker(const QTextDocument& doc, int marker);

// Puts a marker (the newer one, if asked) before line `at`, at most the line count, and returns
// its block number.
int InsertMarker(QTextDocument& doc, int at, bool newer = false);

// Removes the newer marker at block `at`, and gives the lines it counted.
std::int64_t TakeNewerMarker(QTextDocument& doc, int at);

// Counts `lines` more in the marker at block `marker`.
void CountLeftOut(QTextDocument& doc, int marker, std::int64_t lines);

// The kept line: its block number after `marker`, or -1; and the line to keep from now on.
int FindKept(const QTextDocument& doc, int marker);
void MarkKept(QTextDocument& doc, int block);

// Removes `count` blocks from block `first` on, with their line breaks.
void RemoveLines(QTextDocument& doc, int first, int count);
