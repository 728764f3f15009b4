// "Save Log As…" in the log's context menu: the whole log written to a text file of the
// user's choice, on request only.
#pragma once

#include <QString>

class QPlainTextEdit;

// The log's context menu from now on: Qt's own, whole, and "Save Log As…" after it.
void OfferSaveLog(QPlainTextEdit& log);

// Writes every line of `log` to `path` as UTF-8 text, a line that has a time preceded by it in
// ISO 8601 form and a space, and replaces the file only once it is whole. A failure shows why in
// an error box and changes nothing else. Returns whether the log was saved.
bool SaveLogTo(QPlainTextEdit& log, const QString& path);
