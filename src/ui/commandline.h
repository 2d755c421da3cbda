#pragma once

// Answers --help, --version and unknown options, and ends the process then, before the
// application object needs a display. Qt's own options pass: a temporary application object
// takes those Qt's core consumes (the QML debugger's) out of argv and argc here, so the real
// application object must be given the same argc.
void answerCommandLine(int &argc, char *argv[]);
