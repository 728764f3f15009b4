// "Save Log As…" in the log's context menu: the whole log written to a text file of the
// user's choice, on request only.
#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QPlainTextEdit;

// The log's context menu from now on: Qt's own, whole, and "Save Log As…" after it, which waits
// while a save is under way.
void OfferSaveLog(QPlainTextEdit& log);

// What a save reports as it ends, on the window's thread: whether the log was saved.
using TSaveDone = std::function<void(bool saved)>;

// How long a save works before the window says so.
inline constexpr std::chrono::milliseconds kSaveNoteAfter{300};

// Writes every line of `log`, as it stands now, to `path` as UTF-8 text with the platform's line
// breaks, a line that has a time preceded by it in ISO 8601 form and a space. The writing runs
// off the window's thread, and a save still at work after `noteAfter` says so in a note until it
// ends. The file is replaced only once it is whole, and only a file is (see TLogFile). A failure
// shows why in an error box and changes nothing else. Then `done` is called. A log destroyed
// during a save (its window closed) waits for the save to end, and calls no `done`.
void SaveLogTo(QPlainTextEdit& log, const QString& path, TSaveDone done = {},
               std::chrono::milliseconds noteAfter = kSaveNoteAfter);
