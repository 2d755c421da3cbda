#pragma once
// The DfuSe extension: options, special commands, erase and write passes, leave, DfuSe files.

#include "dfu.h"

enum DfuseCommand {
    SET_ADDRESS = 0,
    ERASE_PAGE = 1,
    MASS_ERASE = 2,
    READ_UNPROTECT = 3,
};

inline constexpr int dfuseFilePrefixSize = 11;
inline constexpr int dfuseTargetPrefixSize = 274;
inline constexpr int dfuseElementHeaderSize = 8;
inline constexpr int dfuseSmallestFile = dfuseFilePrefixSize + dfuseTargetPrefixSize + dfuseElementHeaderSize;

// Process-wide option state, set by dfuseParseOptions; dfuResetState() clears it before and
// after every download.
extern uint32_t dfuseOptAddress;
extern int dfuseOptAddressPresent;
extern uint32_t dfuseOptLength;
extern int dfuseOptForce;
extern int dfuseOptLeave;
extern int dfuseOptUnprotect;
extern int dfuseOptMassErase;
extern int dfuseOptWillReset;
extern uint32_t lastErasedPage; // 1 is no page start

int dfuseDownload(DfuInterface *dif, int transferSize, DfuFile *file, const char *options);
void dfuseParseOptions(const char *options);
int dfuseSpecialCommand(DfuInterface *dif, uint32_t address, int command);
int dfuse_download(DfuInterface *dif, int length, unsigned char *data, int transaction);
int dfuseDownloadChunk(DfuInterface *dif, unsigned char *data, int size, int transaction);
int dfuseDownloadElement(DfuInterface *dif, uint32_t address, int size, unsigned char *data,
                         int transferSize);
void dfuseLeave(DfuInterface *dif);
int dfuseDownloadDfuseFile(DfuInterface *dif, int transferSize, DfuFile *file);
// Copies count bytes (when destination is not null) and advances; ends the download with a fatal
// error (66) when fewer are left.
void dfuseTakeBytes(void *destination, const unsigned char **position, int *left, int count);
bool dfuseMultipleAlt(DfuInterface *dif);
