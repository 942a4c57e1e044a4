// What keeps the tools honest about their output: text that reaches a
// terminal cannot carry control sequences from a file name, and a report
// that could not be written is an error, not a silent success. Main thread.
#pragma once

#include <cstdio>
#include <string>

// `text` as it may be shown on `stream`: when the stream is a terminal,
// control characters (C0 but newline, DEL, C1) and bytes that are not valid
// UTF-8 become \xNN, so a name cannot move the cursor, retitle the window or
// hide the rest of the message; elsewhere (a pipe, a file) it stays exact.
std::string ForTerminal(const std::string& text, FILE* stream);
// The escaping itself, whatever the stream.
std::string EscapeControls(const std::string& text);

// Flushes stdout; when anything written to it failed (a full disk, a closed
// pipe, /dev/full) says so on stderr and returns kExitUsage if `exitCode`
// was 0, else `exitCode`. The tools end with it.
int FinishStandardOutput(const std::string& tool, int exitCode);
