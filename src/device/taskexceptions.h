#pragma once

#include <exception>

// The ways a task fails. They carry no text: the class is the message.

// No 'a' or 'r' frame arrived in time for a packet that waits for one.
class NoResponseException : public std::exception
{
};

// A bit stayed undecided after all retries.
class CvBitReadException : public std::exception
{
};

// A byte write did not read back after all retries.
class DataWriteException : public std::exception
{
};

// A memory selector, address kind or consist ID outside the allowed values.
class WrongParameterException : public std::exception
{
};

// The link is shutting down: a task that only reads ends at its next wait, a formation write
// after the coach it is writing.
class TaskStoppedException : public std::exception
{
};
