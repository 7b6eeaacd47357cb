// Runs a program in this console and gives the console a Ctrl-C once a
// file has grown past a size, as a user does to a run; then ends with the
// program's exit code. The Ctrl-C comes to this program too, which takes
// it as handled.
//   console_stop FILE BYTES PROGRAM ARGUMENT...
#include "child.h"

#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const char* watched = argv[1];
  const long long after = std::atoll(argv[2]);
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  PROCESS_INFORMATION child{};
  if (!start_child(argc, argv, 3, child)) return 126;
  for (;;) {
    if (WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0) break;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(watched, GetFileExInfoStandard, &data) &&
        (static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) >
            after) {
      if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 127;
      break;
    }
  }
  return exit_code_of(child);
}
