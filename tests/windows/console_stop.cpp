// Runs a program in this console and gives the console a Ctrl-C once a
// file has grown past a size, as a user does to a run; then ends with the
// program's exit code. The Ctrl-C comes to this program too, which takes
// it as handled.
//   console_stop FILE BYTES PROGRAM ARGUMENT...
#include <cstdlib>
#include <string>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const char* watched = argv[1];
  const long long after = std::atoll(argv[2]);
  std::string command;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) command += ' ';
    command += '"';
    command += argv[i];
    command += '"';
  }
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &start, &child))
    return 126;
  for (;;) {
    if (WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0) break;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(watched, GetFileExInfoStandard, &data) &&
        (static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) >
            after) {
      if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 127;
      WaitForSingleObject(child.hProcess, INFINITE);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
