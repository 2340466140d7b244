// The tool with a split's batches made small, for tests that run it as a
// process of its own: tool_driver FILES[,named] ARGS... Each batch then
// holds at most FILES files, and `named` makes every new file under a
// temporary name first, as on a file system without unnamed files.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "main/entry.h"
#include "split/newfiles.h"

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  g_new_file_settings.files = atoi(argv[1]);
  g_new_file_settings.milliseconds = 60000;
  if (strstr(argv[1], ",named") != nullptr) g_new_file_settings.unnamed = false;
  argv[1] = argv[0];
  ToolMain(argc - 1, argv + 1);
}
