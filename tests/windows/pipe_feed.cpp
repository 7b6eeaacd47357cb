// Serves a file's bytes through a named pipe of its own to a program that
// reads the pipe as its input, as one program's output reaches another's
// input on Windows; ends with the program's exit code. The argument PIPE
// stands for the pipe's name.
//   pipe_feed FILE PROGRAM ARGUMENT...
#include "child.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const std::string name =
      "\\\\.\\pipe\\fieldtools-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 126;
  PROCESS_INFORMATION child{};
  if (!start_child(argc, argv, 2, child, name)) return 126;
  if (ConnectNamedPipe(pipe, nullptr) ||
      GetLastError() == ERROR_PIPE_CONNECTED) {
    std::FILE* in = std::fopen(argv[1], "rb");
    std::vector<char> bytes(65536);
    std::size_t n;
    while (in && (n = std::fread(bytes.data(), 1, bytes.size(), in)) > 0) {
      DWORD written = 0;
      if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(n), &written,
                     nullptr))
        break;
    }
    if (in) std::fclose(in);
    // Closed once read to the end: the reader then finds the end of it.
    FlushFileBuffers(pipe);
  }
  CloseHandle(pipe);
  return exit_code_of(child);
}
