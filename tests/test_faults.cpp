// Inputs that are no plain files. The other faults, from files that cannot
// be opened to outputs that cannot be written, are tested with each
// program. A file without read permission is no test here: the tests run as
// root in CI, which reads it anyway.
#include "program_run.h"

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

class Faults : public ProgramTest {};

TEST_F(Faults, InputFromAPipe) {
  SKIP_ON_WINDOWS("a named pipe is made the POSIX way");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  std::thread writer(
      [&] { std::ofstream(path("pipe"), std::ios::binary) << "1,2\r\n3,4\n"; });
  run_result r = run(FIELDSUM, {"pipe", "2"});
  writer.join();
  EXPECT_EQ(r.output, BANNER + sum_report("6.000000"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Faults, InputFromStandardInput) {
  SKIP_ON_WINDOWS("/dev/stdin is POSIX");
  write_file("in.csv", "a,b\nc,d\n");
  run_result r = run(FIELDEXT, {"/dev/stdin", "out.csv", "2"}, STDOUT_CAPTURED,
                     path("in.csv"));
  EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("out.csv"), "b\nd\n");
}

} // namespace
