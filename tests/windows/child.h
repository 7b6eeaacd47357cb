// The program that a Windows test helper runs: started from the helper's
// arguments, in the helper's console and with its standard handles.
#pragma once

#include <string>
#include <windows.h>

// Starts the program of arguments [first, argc), each quoted, with PIPE
// standing for pipe_name where one is given. False where it cannot start.
inline bool start_child(int argc, char** argv, int first,
                        PROCESS_INFORMATION& child,
                        const std::string& pipe_name = "") {
  std::string command;
  for (int i = first; i < argc; ++i) {
    std::string argument = argv[i];
    if (!pipe_name.empty() && argument == "PIPE") argument = pipe_name;
    command += (i > first ? " \"" : "\"") + argument + '"';
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  return CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &start, &child) != 0;
}

// Waits for the program to end, and gives its exit code.
inline int exit_code_of(const PROCESS_INFORMATION& child) {
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
