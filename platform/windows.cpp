// The operating system's services on Windows, through the C runtime's
// descriptors in binary mode: the record reader applies the text rules
// itself, and the extract file gets the platform's line end from
// OUTPUT_NEWLINE.
#include "platform/platform.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
// FILE_ID_INFO is there from Windows 8 on.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>

#include "test_hooks/fault_points.h"

// The command line's arguments reach the programs as they were typed: the C
// runtime is told not to expand wildcards in them.
extern "C" {
int _dowildcard = 0;
}

// The console's own code page, given back as the program ends.
static UINT console_code_page = 0;

static void restore_console_code_page() {
  SetConsoleOutputCP(console_code_page);
}

bool open_standard_streams() {
  // The messages are UTF-8, as the manifest makes names; a console shows
  // them in its own code page unless told.
  console_code_page = GetConsoleOutputCP();
  if (console_code_page != 0 && console_code_page != CP_UTF8 &&
      SetConsoleOutputCP(CP_UTF8))
    std::atexit(restore_console_code_page);
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    // Opened the wrong way round, so that using it fails as using a closed
    // one does.
    int null = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
    if (null < 0) return false;
    if (null != fd) {
      bool moved = _dup2(null, fd) == 0;
      _close(null);
      if (!moved) return false;
    }
  }
  return true;
}

int usable_processors() {
  return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

int open_input_file(const char* name) {
  // /dev/stdin, the name that scripts give standard input, which no
  // Windows file has: a copy of it, read as bytes.
  int fd = std::strcmp(name, "/dev/stdin") == 0
               ? _dup(0)
               : _open(name, _O_RDONLY | _O_BINARY | _O_SEQUENTIAL);
  if (fd < 0) return -1;
  (void)_setmode(fd, _O_BINARY);
  fault_point::opened(name, fd);
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return -1;
  }
  return fd;
}

enum identity { DIFFERENT_FILES, SAME_FILE, IDENTITY_UNKNOWN };

// The volume and file ID of a file: the 128-bit ID where the file system
// gives one (ReFS has no other), else the 64-bit index. False when neither
// can be read, or the ID is zero, as some network servers report for
// every file.
static bool file_identity(HANDLE file, ULONGLONG& volume,
                          unsigned char (&id)[16]) {
  FILE_ID_INFO info;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
    volume = info.VolumeSerialNumber;
    std::memcpy(id, info.FileId.Identifier, sizeof id);
  } else {
    BY_HANDLE_FILE_INFORMATION old;
    if (!GetFileInformationByHandle(file, &old)) return false;
    volume = old.dwVolumeSerialNumber;
    std::memset(id, 0, sizeof id);
    std::memcpy(id, &old.nFileIndexLow, sizeof old.nFileIndexLow);
    std::memcpy(id + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
  }
  static const unsigned char zero[16] = {};
  return std::memcmp(id, zero, sizeof id) != 0;
}

// The final path of a file, volume and all, as the system resolves it.
static bool final_path(HANDLE file, std::wstring& path) {
  path.assign(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, path.data(),
                                      static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
  if (n == 0 || n >= path.size()) return false;
  path.resize(n);
  return true;
}

// Whether two descriptors lead to the same file on disk: by their IDs
// where both can be trusted, else by their final paths.
static identity same_disk_file(int a, int b) {
  HANDLE ha = reinterpret_cast<HANDLE>(_get_osfhandle(a));
  HANDLE hb = reinterpret_cast<HANDLE>(_get_osfhandle(b));
  if (GetFileType(ha) != FILE_TYPE_DISK || GetFileType(hb) != FILE_TYPE_DISK)
    return DIFFERENT_FILES;
  ULONGLONG va = 0;
  ULONGLONG vb = 0;
  unsigned char ia[16];
  unsigned char ib[16];
  // A volume serial of 0, as wine gives the handles a program inherits,
  // says nothing of the volume: the IDs alone decide. At worst a file is
  // refused that was not standard output's, and is left as it was.
  if (file_identity(ha, va, ia) && file_identity(hb, vb, ib))
    return (va == vb || va == 0 || vb == 0) &&
                   std::memcmp(ia, ib, sizeof ia) == 0
               ? SAME_FILE
               : DIFFERENT_FILES;
  std::wstring pa;
  std::wstring pb;
  if (final_path(ha, pa) && final_path(hb, pb))
    return CompareStringOrdinal(pa.c_str(), static_cast<int>(pa.size()),
                                pb.c_str(), static_cast<int>(pb.size()),
                                TRUE) == CSTR_EQUAL
               ? SAME_FILE
               : DIFFERENT_FILES;
  return IDENTITY_UNKNOWN;
}

open_result open_extract_file(const char* name, int input_fd, int& fd) {
  // Opened without emptying, so that nothing is lost when it turns out to be
  // the input file under another name or through a link.
  fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return OPEN_FAILED;
  fault_point::opened(name, fd);
  // A file that cannot be told apart from the input is taken for it: it is
  // never emptied.
  if (same_disk_file(fd, input_fd) != DIFFERENT_FILES) {
    _close(fd);
    return OPEN_SAME_FILE;
  }
  // Only a file known to be standard output's is refused: its own
  // contents are to be replaced anyway.
  if (same_disk_file(fd, 1) == SAME_FILE) {
    _close(fd);
    return OPEN_SAME_AS_STDOUT;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) == FILE_TYPE_DISK && _chsize_s(fd, 0) != 0) {
    _close(fd);
    return OPEN_FAILED;
  }
  return OPEN_OK;
}

long read_block(int fd, char* block, std::size_t size) {
  if (fault_point::before_read(fd, size, 0, false) != fault_point::GO_ON)
    return -1;
  unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  long n = _read(fd, block, count);
  fault_point::after_read(fd, block, n, false);
  note_read(n);
  return n;
}

std::int64_t regular_file_size(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size))
    return -1;
  return size.QuadPart;
}

// The null device is a character device too, which _isatty takes for a
// terminal; only a console has a console mode.
bool standard_error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// A file on disk is read at offsets, each worker its own block; pipes and
// the console are streams.
std::int64_t regular_file_offset(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
    return -1;
  return _telli64(fd);
}

// ReadFile at the offset that OVERLAPPED gives, on a handle opened for
// reading in turn: the read is whole when it returns.
long read_block_at(int fd, char* block, std::size_t size,
                   std::uint64_t offset) {
  if (fault_point::before_read(fd, size, offset, true) != fault_point::GO_ON)
    return -1;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD count = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle, block, count, &got, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  fault_point::after_read(fd, block, static_cast<long>(got), true);
  note_read(static_cast<long>(got));
  return static_cast<long>(got);
}

// One piece after the other: the C runtime has no gathering write.
std::size_t write_pieces(int fd, const write_piece* pieces, std::size_t count) {
  std::size_t done = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t at = 0; at < pieces[i].size;) {
      std::size_t left = pieces[i].size - at;
      if (fault_point::before_write(fd, left) != fault_point::GO_ON)
        return done;
      unsigned part = left > INT_MAX ? INT_MAX : static_cast<unsigned>(left);
      int n = _write(fd, pieces[i].data + at, part);
      fault_point::after_write(fd, n);
      if (n <= 0) return done;
      at += static_cast<std::size_t>(n);
      done += static_cast<std::size_t>(n);
    }
  }
  return done;
}

bool cut_file(int fd, std::uint64_t size) {
  return _chsize_s(fd, static_cast<__int64>(size)) == 0;
}

bool close_file(int fd) {
  return _close(fd) == 0;
}

// A thread's stack is only reserved here, address space that no limit
// counts.
void use_small_thread_stacks() {}

// Threads are left where the system puts them.
thread_placement place_threads(int) {
  return {};
}

bool place_thread(const thread_placement&, int) {
  return false;
}

void release_thread(const thread_placement&) {}

// The console's Ctrl-C, Ctrl-Break and close come on a thread of their own,
// which the handler may end the run on. Where it leaves that to a write
// under way, the thread waits here for the run to end: the system ends a
// closed console's processes once their handlers return.
static void (*stop_handler)(int) = nullptr;

static BOOL WINAPI on_console_stop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  stop_handler(SIGINT);
  for (;;) Sleep(INFINITE);
}

void on_stop_signal(void (*handler)(int)) {
  stop_handler = handler;
  SetConsoleCtrlHandler(on_console_stop, TRUE);
}

void end_by_signal(int) {
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  std::_Exit(3);
}

// No limit on the size of files sends a signal here.
void ignore_file_size_signal() {}

void local_time_of_day(int& hour, int& minute, int& second) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  hour = local.tm_hour;
  minute = local.tm_min;
  second = local.tm_sec;
}
