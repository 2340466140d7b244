// The tool's entry on Windows: the host hands over the parameters, read
// from the command line as the system holds it and given on in UTF-8.
#include "host/host.h"
#include "main/entry.h"

int main() { RunTool(HostArguments()); }
