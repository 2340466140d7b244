// The system's own calls, as the tool makes them on Windows.
#include "host/calls.h"

HostCalls g_host_calls = {
    CreateFileW,      ReadFile,    WriteFile,   SetFilePointerEx,
    FlushFileBuffers, CloseHandle, DeleteFileW, MoveFileExW,
    SetConsoleCtrlHandler, ExitProcess,
};
