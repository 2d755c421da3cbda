#pragma once
// Turns the engine's fatal exit into a return to the fuzz target, and silences its output.
#include <csetjmp>

extern jmp_buf fuzzFatalReturn;
void fuzzQuietEngine();
