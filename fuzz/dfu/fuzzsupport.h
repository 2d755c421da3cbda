#pragma once
// Silences the engine for fuzzing. A fatal error throws DfuFatalError; the targets catch it.
void fuzzQuietEngine();
