// Compressed inputs from end to end: damaged ones, read errors inside them,
// and the ways the decoding gets by with fewer threads or less memory. The
// tables of each program run every case on its gzip and zstd forms too.
#include "param_name.h"
#include "program_run.h"
#include "text_model.h"

#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const std::string CANNOT_READ = "\n* Cannot read input file 'in.csv' * \n";

// Lines of two numbers, as many bytes as several chunks of the decoders
// and several blocks of the pass.
std::string numbered_lines() {
  std::string text;
  for (int i = 0; text.size() < 1500000; ++i)
    text += std::to_string(i) + "," + std::to_string(i % 7) +
            (i % 5 == 0 ? "\r\n" : "\n");
  return text;
}

// The extract of the first field of the text's whole lines, as the model
// of the text rules makes it.
std::string first_fields(const std::string& text) {
  const std::string whole = text.substr(0, text.rfind('\n') + 1);
  return lines_of(model::extract_of(whole, {1}).lines);
}

struct damage_case {
  const char* name;
  stored_form form;
  enum { CUT, CHANGED, TRAILING } damage;
  double where; // of the compressed bytes, from 0 to 1
};

const damage_case damage_cases[] = {
    {"gzip cut short in a block", GZIP, damage_case::CUT, 0.4},
    {"gzip cut short in its trailer", GZIP, damage_case::CUT, 1.0},
    {"gzip members cut short", GZIP_PIECES, damage_case::CUT, 0.7},
    {"zstd cut short in a block", ZSTD, damage_case::CUT, 0.4},
    {"zstd cut short in its checksum", ZSTD, damage_case::CUT, 1.0},
    {"zstd frames cut short", ZSTD_PIECES, damage_case::CUT, 0.7},
    {"gzip with a byte changed", GZIP, damage_case::CHANGED, 0.5},
    {"zstd with a byte changed", ZSTD, damage_case::CHANGED, 0.5},
    {"zstd frames with a byte changed", ZSTD_PIECES, damage_case::CHANGED, 0.3},
    {"gzip with bytes behind", GZIP, damage_case::TRAILING, 1.0},
    {"BGZF cut short", GZIP_SIZED, damage_case::CUT, 0.7},
    {"BGZF with a byte changed", GZIP_SIZED, damage_case::CHANGED, 0.5},
    {"BGZF with bytes behind", GZIP_SIZED, damage_case::TRAILING, 1.0},
    {"zstd with bytes behind", ZSTD, damage_case::TRAILING, 1.0},
    {"zstd frames with bytes behind", ZSTD_PIECES, damage_case::TRAILING, 1.0},
    {"xz cut short", XZ, damage_case::CUT, 0.5},
    {"xz streams cut short", XZ_PIECES, damage_case::CUT, 0.7},
    {"xz with a byte changed", XZ, damage_case::CHANGED, 0.5},
    {"xz with bytes behind", XZ_PIECES, damage_case::TRAILING, 1.0},
    {"bzip2 cut short", BZIP2, damage_case::CUT, 0.5},
    {"bzip2 streams cut short", BZIP2_PIECES, damage_case::CUT, 0.7},
    {"bzip2 with a byte changed", BZIP2, damage_case::CHANGED, 0.5},
    {"bzip2 with bytes behind", BZIP2_PIECES, damage_case::TRAILING, 1.0},
    {"lz4 cut short", LZ4, damage_case::CUT, 0.5},
    {"lz4 frames cut short", LZ4_PIECES, damage_case::CUT, 0.7},
    {"lz4 with a byte changed", LZ4, damage_case::CHANGED, 0.5},
    {"lz4 with bytes behind", LZ4_PIECES, damage_case::TRAILING, 1.0},
    {"zip cut short in its data", ZIP, damage_case::CUT, 0.5},
    {"zip cut short in its directory", ZIP, damage_case::CUT, 0.99},
    {"zip with a byte changed", ZIP, damage_case::CHANGED, 0.5},
    {"zip with bytes behind", ZIP, damage_case::TRAILING, 1.0},
};

class DamagedInput : public ProgramTest,
                     public testing::WithParamInterface<damage_case> {};

// Damage is a read error, found where the decoder finds it, behind whole
// lines. A file cut short, or followed by bytes that are no member or frame,
// gives lines of the text, the same on one thread and on several: a gzip
// file cut short exactly the lines that gzip decodes from it, a zstd one at
// least those that zstd writes out, which holds back the text of a block
// that it cannot yet check. A changed byte garbles the text in front of the
// check that finds it, and how much of that the decoder has handed on
// before it fails depends on the sizes it was asked for.
TEST_P(DamagedInput, IsAReadErrorBehindWholeLines) {
  const damage_case& c = GetParam();
  const std::string text = numbered_lines();
  std::string bytes = compressed(c.form, text);
  const auto at = static_cast<std::size_t>(c.where * (bytes.size() - 1));
  if (c.damage == damage_case::CUT) bytes.resize(at);
  if (c.damage == damage_case::CHANGED)
    bytes[at] = static_cast<char>(~bytes[at]);
  if (c.damage == damage_case::TRAILING) bytes += "1,2\n";
  write_file("in.csv", bytes);
  const bool gzip =
      c.form == GZIP || c.form == GZIP_PIECES || c.form == GZIP_SIZED;
  const std::string decoded = first_fields(
      shell(decompressing_command(c.form) + " in.csv 2>/dev/null"));
  const std::string whole = first_fields(text);
  std::string one_thread;
  // And a gzip file in small chunks, as a large one is decoded.
  for (const char* threads : {"1", "4", "4 in chunks"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    if (threads[1] != '\0' && !gzip) continue;
    use_threads(std::string(threads, 1));
    if (threads[1] != '\0') environment_ = {{"FAULT_GZIP_CHUNK", "4096"}};
    run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
    EXPECT_EQ(r.output, BANNER + CANNOT_READ + STAMPS_EXT);
    EXPECT_EQ(r.status, 2);
    const std::string extract = read_file("out.csv");
    EXPECT_TRUE(extract.empty() || extract.ends_with(lines_of("\n")))
        << "the extract holds whole lines";
    if (c.damage == damage_case::CHANGED) continue;
    EXPECT_EQ(whole.compare(0, extract.size(), extract), 0)
        << "the extract is lines of the text";
    if (one_thread.empty()) one_thread = extract;
    EXPECT_TRUE(same_bytes(extract, one_thread));
    if (c.damage == damage_case::TRAILING) {
      EXPECT_TRUE(same_bytes(extract, whole));
    } else if (gzip) {
      EXPECT_TRUE(same_bytes(extract, decoded));
    } else {
      EXPECT_GE(extract.size(), decoded.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedInput, testing::ValuesIn(damage_cases),
                         case_name());

class Compressed : public ProgramTest {};

// The CRC-32 of gzip, bit by bit.
std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

std::string little_endian(std::uint32_t value, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// The fields of a gzip member's header that its flags name.
struct gzip_header {
  unsigned char flags;
  std::string extra, name, comment;
  bool wrong_crc = false;
  unsigned char method = 8;
};

constexpr unsigned char FTEXT = 1, FHCRC = 2, FEXTRA = 4, FNAME = 8,
                        FCOMMENT = 16;

// A read of the compressed bytes that fails is a read error behind whole
// lines; decoders that get no thread, or fewer than asked for, decode the
// same text.
TEST_F(Compressed, ReadErrorsAndFewerThreads) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  const std::string text = numbered_lines();
  const std::string whole = first_fields(text);
  for (stored_form form : {GZIP, GZIP_PIECES, ZSTD, ZSTD_PIECES}) {
    const std::string bytes = compressed(form, text);
    write_file("in.csv", bytes);
    // A gzip file in small chunks, as a large one is decoded.
    const bool chunks = form == GZIP_PIECES;
    const std::string half = std::to_string(bytes.size() / 2);
    struct {
      const char* name;
      std::vector<std::pair<std::string, std::string>> faults;
      bool whole;
    } rows[] = {
        {"read error",
         {{"FAULT_READ_PATH", "in.csv"}, {"FAULT_READ_FAIL_AT", half}},
         false},
        {"read error in the first bytes",
         {{"FAULT_READ_PATH", "in.csv"}, {"FAULT_READ_FAIL_AT", "2"}},
         false},
        {"short and interrupted reads",
         {{"FAULT_READ_PATH", "in.csv"},
          {"FAULT_SHORT", "1"},
          {"FAULT_INTERRUPT", "1"}},
         true},
        {"no thread can be started", {{"FAULT_THREADS", "0"}}, true},
        {"one thread can be started", {{"FAULT_THREADS", "1"}}, true},
        {"no memory for the decoders' chunks",
         {{"FAULT_MEMORY_MOST", "4000000"}},
         true},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", form " + std::to_string(form));
      use_threads("4");
      environment_ = row.faults;
      if (chunks) environment_.emplace_back("FAULT_GZIP_CHUNK", "4096");
      run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
      const std::string extract = read_file("out.csv");
      if (row.whole) {
        EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(same_bytes(extract, whole));
      } else {
        EXPECT_EQ(r.output, BANNER + CANNOT_READ + STAMPS_EXT);
        EXPECT_EQ(r.status, 2);
        EXPECT_LT(extract.size(), whole.size());
        EXPECT_EQ(whole.compare(0, extract.size(), extract), 0);
      }
    }
  }
#endif
}

// A gzip file decoded in chunks on several threads gives the text that one
// thread decodes, byte for byte, whatever its levels, members and bytes:
// the model's extract of the text, from chunks small enough that every
// file crosses many of them.
TEST_F(Compressed, GzipInChunksReadsAsOneThread) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  std::mt19937 random(20270103);
  std::string code_page;
  for (int i = 0; code_page.size() < 700000; ++i)
    code_page +=
        std::string(1 + random() % 6, static_cast<char>(128 + random() % 128)) +
        (i % 3 ? "," : "\n");
  const std::string lines = numbered_lines();
  const struct {
    const char* name;
    std::string text;
    const char* command;      // compresses in.txt to standard output
    stored_form form = PLAIN; // or the text in this form, where it is none
  } files[] = {
      {"numbered lines, gzip -1", lines, "gzip -1 -c in.txt"},
      {"numbered lines, gzip -9, with its name", lines, "gzip -9 -N -c in.txt"},
      {"code-page bytes", code_page, "gzip -6 -c in.txt"},
      {"runs of one byte among lines",
       repeated(repeated("7", 490) + "\n", 600) + lines, "gzip -c in.txt"},
      {"three members", lines + code_page + lines,
       "head -c 700000 in.txt | gzip -c; tail -c +700001 in.txt | head -c "
       "900000 | gzip -1 -c; tail -c +1600001 in.txt | gzip -c"},
      {"members that say their size (BGZF)", lines + code_page, nullptr,
       GZIP_SIZED},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    write_file("in.txt", f.text);
    write_file("in.csv",
               f.command ? shell(f.command) : compressed(f.form, f.text));
    const std::string expected =
        lines_of(model::extract_of(f.text, {2, 1}).lines);
    for (const char* threads : {"2", "4", "8"})
      for (const char* chunk : {"1000", "16384"}) {
        SCOPED_TRACE(std::string("threads ") + threads + ", chunks " + chunk);
        use_threads(threads);
        environment_ = {{"FAULT_GZIP_CHUNK", chunk}};
        run_result r = run(FIELDEXT, {"in.csv", "out.csv", "2", "1"});
        EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(same_bytes(read_file("out.csv"), expected));
      }
  }
#endif
}

// A read error exactly where a member or frame ends, in front of the next
// one, is a read error, never the end of the input: the text of the
// members before it, and status 2.
TEST_F(Compressed, AReadErrorBetweenMembers) {
#ifndef FAULT_POINTS
  GTEST_SKIP() << "the programs of this build take no faults";
#else
  const std::string text = numbered_lines();
  const std::size_t half = text.find('\n', text.size() / 2) + 1;
  for (stored_form form : {GZIP, ZSTD}) {
    const std::string first = compressed(form, text.substr(0, half));
    write_file("in.csv", first + compressed(form, text.substr(half)));
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string("form ") + std::to_string(form) + ", threads " +
                   threads);
      use_threads(threads);
      environment_ = {{"FAULT_READ_PATH", "in.csv"},
                      {"FAULT_READ_FAIL_AT", std::to_string(first.size())}};
      run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
      EXPECT_EQ(r.output, BANNER + CANNOT_READ + STAMPS_EXT);
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(
          same_bytes(read_file("out.csv"), first_fields(text.substr(0, half))));
    }
  }
#endif
}

// A zstd file of several frames, the first of which holds an RLE block (a
// run of one byte, which zstd stores as the byte and its count), and then
// frames of random lines: its frames are found by their blocks' sizes, and
// read whole on every thread count. Walked with an RLE block's size taken
// as its count, these files give a read error.
TEST_F(Compressed, FramesBehindARunOfOneByte) {
  const std::string run_frame = "1,2\n" + std::string(300000, '\n') + "2,3\n";
  for (int seed : {1, 20, 21}) {
    std::string text = run_frame;
    std::string bytes = compressed(ZSTD, run_frame);
    for (int frame = 0; frame < 6; ++frame) {
      std::mt19937 random(static_cast<unsigned>(seed * 10 + frame));
      std::string lines;
      for (int i = 0; i < 20000; ++i)
        lines += std::to_string(random()) + "," + std::to_string(frame) + "\n";
      text += lines;
      bytes += compressed(ZSTD, lines);
    }
    write_file("in.csv", bytes);
    for (const char* threads : {"1", "2", "4"}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", threads " + threads);
      use_threads(threads);
      run_result r = run(FIELDEXT, {"in.csv", "out.csv", "1"});
      EXPECT_EQ(r.output, BANNER + STAMPS_EXT);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(same_bytes(read_file("out.csv"), first_fields(text)));
    }
  }
}

// Frames of 14 MB, each larger than the pool of decoded text, decoded
// ahead on four threads: the threads of the frames behind the reader's
// must leave it chunks, or the run waits for ever. Run often, each run
// bounded, and the first that waits for ever ends the test.
TEST_F(Compressed, LargeFramesNeverWaitForEver) {
  SKIP_ON_WINDOWS("the runs are bounded by the timeout command");
  std::string frames;
  for (int frame = 0; frame < 4; ++frame)
    frames += shell("seq " + std::to_string(frame * 2000000) + " " +
                    std::to_string(frame * 2000000 + 1799999) +
                    " | awk '{print $1\",\"$1%7}' | zstd -q -1");
  write_file("in.zst", frames);
#ifdef PROGRAM_RUNNER
  const int rounds = 3;
#else
  const int rounds = 20;
#endif
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string got =
        shell("FIELDTOOLS_THREADS=4 timeout 20 " + invocation(FIELDSUM) +
              " in.zst 2 > run.out; echo status $?; grep Summed run.out");
    ASSERT_EQ(got, "status 0\nSummed value = 21599997.000000\n");
  }
}

// A file that decodes to far more than it holds costs time, not memory: the
// decoders take as much memory for it as for any other, within an address
// space of 32 MB, and as many threads as it leaves room for.
TEST_F(Compressed, ABombCostsTimeNotMemory) {
#ifndef NATIVE_UNSANITIZED
  GTEST_SKIP() << "a limit on the address space needs programs that run "
                  "natively, without a sanitizer's runtime";
#else
  const std::string lines = "yes 1,2 | head -c 64000000 | ";
  for (const char* command : {"gzip -1", "zstd -q -3", "pzstd -q -3"}) {
    SCOPED_TRACE(command);
    if (shell(std::string("command -v ") + command + " | wc -l") != "1\n")
      continue;
    shell(lines + command + " > in.csv");
    limits_ = {{RLIMIT_AS, 32L << 20}};
    use_threads("16");
    run_result r = run(FIELDSUM, {"in.csv", "2"});
    EXPECT_EQ(r.output, BANNER + sum_report("32000000.000000"));
    EXPECT_EQ(r.status, 0);
  }
  // A window of 16 MiB, which a stream's decoder takes only as the frame
  // begins, cannot fit in an address space of 16 MiB, in which a pass over
  // text runs: that is a want of memory, not a fault of the input.
  const std::string large_window = shell(lines + "zstd -q --long=24");
  limits_ = {{RLIMIT_AS, 16L << 20}};
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    use_threads(threads);
    feed_pipe("pipe", large_window);
    run_result r = run(FIELDSUM, {"pipe", "2"});
    TearDownPipe();
    EXPECT_EQ(r.output,
              BANNER + "\n* Not enough memory *\n" + sum_report("0.000000"));
    EXPECT_EQ(r.status, 2);
  }
#endif
}

// The threads that decode a file of zstd frames are counted from the
// largest window of any frame, not the first: a short first frame in front
// of frames of 8 MiB windows keeps the run within 32 MB. Under a tighter
// limit, the pass and the decoders take fewer threads together, so a
// limit that a run fits in fits every larger limit too.
TEST_F(Compressed, AnyMixOfFramesKeepsTheMemoryBound) {
#ifndef NATIVE_UNSANITIZED
  GTEST_SKIP() << "a limit on the address space needs programs that run "
                  "natively, without a sanitizer's runtime";
#else
  shell("seq 1 1000000 | awk '{print $1 \",\" $1 % 7}' > lines.csv");
  shell("head -n 5 lines.csv | zstd -q > mixed.zst");
  for (int i = 0; i < 4; ++i)
    shell("zstd -q -1 --long=23 -c lines.csv >> mixed.zst");
  limits_ = {{RLIMIT_AS, 32L << 20}};
  for (const char* threads : {"1", "4", "16"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    use_threads(threads);
    run_result r = run(FIELDSUM, {"mixed.zst", "2"});
    EXPECT_EQ(r.output, BANNER + sum_report("12000007.000000"));
    EXPECT_EQ(r.status, 0);
  }
  shell("rm -f frames.zst; for i in 1 2 3 4 5 6 7 8; do head -n 600000 "
        "lines.csv | zstd -q -3 >> frames.zst; done");
  use_threads("16");
  bool fitted = false;
  for (long mib = 16; mib <= 32; ++mib) {
    SCOPED_TRACE("MiB " + std::to_string(mib));
    limits_ = {{RLIMIT_AS, mib << 20}};
    run_result r = run(FIELDSUM, {"frames.zst", "2"});
    const std::string summed = BANNER + sum_report("14399976.000000");
    if (fitted || r.output == summed) {
      fitted = true;
      EXPECT_EQ(r.output, summed);
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.output,
                BANNER + "\n* Not enough memory *\n" + sum_report("0.000000"));
    }
  }
  EXPECT_TRUE(fitted);
#endif
}

// zstd frames are read as zstd -d reads them without flags: a window up
// to 128 MiB, and no more than the text where the frame gives its size. A
// frame that declares more is a want of memory, and nothing is read.
TEST_F(Compressed, WindowsAsZstdReadsThem) {
  shell("yes 1,2 | head -c 20000000 > big.csv");
  const struct {
    const char* name;
    std::string command;
    std::string output;
  } rows[] = {
      {"a text of 4 bytes, --long=25, from a pipe",
       "printf '1,2\\n' | zstd -q --long=25", BANNER + sum_report("2.000000")},
      {"a text of 20 MB, --long=27", "zstd -q -1 --long=27 -c big.csv",
       BANNER + sum_report("10000000.000000")},
      {"--long=28", "printf '1,2\\n' | zstd -q --long=28",
       BANNER + "\n* Not enough memory *\n" + sum_report("0.000000")},
  };
  for (const auto& row : rows) {
    const std::string bytes = shell(row.command);
    for (const bool pipe : {false, true}) {
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(row.name) + (pipe ? ", pipe" : ", file") +
                     ", threads " + threads);
        use_threads(threads);
        const std::string in = pipe ? "in.pipe" : "in.zst";
        if (pipe)
          feed_pipe(in, bytes);
        else
          write_file(in, bytes);
        run_result r = run(FIELDSUM, {in, "2"});
        if (pipe) TearDownPipe();
        EXPECT_EQ(r.output, row.output);
        EXPECT_EQ(r.status, row.output.find("* ") == std::string::npos ? 0 : 2);
      }
    }
  }
}

// The compressed forms that are not read (lz4's legacy frames, zip and
// compress) are told by their first bytes and refused, from a file or a pipe,
// before any of their bytes is taken as text: never a sum or an extract of
// their compressed bytes. So is every form read, where the library that
// decodes it is not installed; text needs none.
TEST_F(Compressed, OtherFormsAreRefused) {
  write_file("in.txt", "1,2\n3,4\n");
  auto refused = [&](const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      const std::string bytes = shell(command);
      for (const bool pipe : {false, true}) {
        for (const bool sum : {true, false}) {
          SCOPED_TRACE(command + (pipe ? ", pipe" : ", file") +
                       (sum ? ", fieldsum" : ", fieldext"));
          const std::string in = pipe ? "in.pipe" : "in.z";
          if (pipe)
            feed_pipe(in, bytes);
          else
            write_file(in, bytes);
          write_file("out.csv", "old\n");
          run_result r = sum ? run(FIELDSUM, {in, "2"})
                             : run(FIELDEXT, {in, "out.csv", "1"});
          if (pipe) TearDownPipe();
          const std::string message = "\n* Input file '" + in +
                                      "' is compressed in a form not read * \n";
          EXPECT_EQ(r.output, BANNER + message +
                                  (sum ? sum_report("0.000000") : STAMPS_EXT));
          EXPECT_EQ(r.status, 1);
          if (!sum) {
            EXPECT_EQ(read_file("out.csv"), "");
          }
        }
      }
    }
  };
  refused({"lz4 -q -l -c in.txt", "zip -q -P secret - in.txt",
           "zip -q -Z bzip2 - in.txt", "compress -c in.txt",
           "compress -b 9 -c in.txt"});
#ifdef FAULT_POINTS
  environment_ = {{"FAULT_NO_LIBRARY", "1"}};
  EXPECT_EQ(run(FIELDSUM, {"in.txt", "2"}).output,
            BANNER + sum_report("6.000000"));
  refused({"gzip -c in.txt", "zstd -q -c in.txt", "xz -c in.txt",
           "bzip2 -c in.txt", "lz4 -q -c in.txt", "zip -q - in.txt"});
#endif
}

// A run on text loads none of the decoders' libraries, where the programs
// load them late; a compressed input loads the one it needs, and no other.
// glibc's loader says which it loads.
TEST_F(Compressed, TextLoadsNoDecoderLibrary) {
#if !defined(LATE_LIBRARIES) || !defined(__GLIBC__)
  GTEST_SKIP() << "the programs of this build have the libraries linked";
#else
  write_file("in.txt", "1,2\n3,4\n");
  write_file("in.zst", shell("zstd -q -c in.txt"));
  environment_ = {{"LD_DEBUG", "files"}};
  stderr_name_ = path("loads");
  const char* const decoders[] = {"libzstd", "liblzma", "libbz2",
                                  "liblz4",  "libisal", "libz."};
  for (const char* in : {"in.txt", "in.zst"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(run(FIELDSUM, {in, "2"}).output, BANNER + sum_report("6.000000"));
    const std::string loads = read_file("loads");
    for (const char* library : decoders) {
      const bool wanted =
          std::string(in) == "in.zst" && std::string(library) == "libzstd";
      EXPECT_EQ(loads.find(std::string("file=") + library) != std::string::npos,
                wanted)
          << library;
    }
  }
#endif
}

// A zip's one entry is read, stored or deflated, its sizes in its local
// header or in a data descriptor, zip64's too; a file of several entries
// is refused, and a stream of several fails at the second.
TEST_F(Compressed, ZipEntries) {
  std::string text;
  for (int i = 1; i <= 30000; ++i)
    text += std::to_string(i) + ",Caf\xC3\xA9 " + std::to_string(i % 7) + "\n";
  write_file("t.csv", text);
  write_file("u.csv", "1,2\n");
  write_file("empty.csv", "");
  const std::string sum = "450015000.000000";
  const std::string several =
      "\n* Input file 'in.zip' is a zip of several files * \n";
  const struct {
    const char* name;
    const char* command;
    std::string sum; // of a file, and of a stream where it differs
    int status;
    std::string stream_sum = "";
  } rows[] = {
      {"deflated", "zip -q in.zip t.csv", sum, 0},
      {"stored", "zip -q -0 in.zip t.csv", sum, 0},
      // Written to a pipe, the zip command puts the sizes and the CRC-32
      // in a data descriptor behind the data; from a pipe, it knows no
      // size ahead.
      {"written to a pipe", "zip -q - t.csv | cat > in.zip", sum, 0},
      {"stored, written to a pipe", "zip -q -0 - t.csv | cat > in.zip", sum, 0},
      {"from a pipe to a pipe", "cat t.csv | zip -q - - | cat > in.zip", sum,
       0},
      {"zip64", "zip -q -fz in.zip t.csv", sum, 0},
      {"zip64 from a pipe to a pipe",
       "cat t.csv | zip -q -fz - - | cat > in.zip", sum, 0},
      {"an empty entry", "zip -q in.zip empty.csv", "0.000000", 0},
      {"an empty entry, written to a pipe", "zip -q - empty.csv | cat > in.zip",
       "0.000000", 0},
      {"several entries", "zip -q in.zip t.csv u.csv", "", 1, sum},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(path("in.zip"));
    shell(row.command);
    const std::string bytes = read_file("in.zip");
    for (const bool pipe : {false, true}) {
      // Every read a byte, as a slow pipe may give them: each header,
      // descriptor and record split everywhere.
      struct reading {
        const char* threads;
        bool byte_reads;
      };
      for (const reading how :
           {reading{"1", false}, reading{"4", false}, reading{"4", true}}) {
        SCOPED_TRACE(std::string(row.name) + (pipe ? ", pipe" : ", file") +
                     ", threads " + how.threads +
                     (how.byte_reads ? ", a byte a read" : ""));
        use_threads(how.threads);
        const std::string in = pipe ? "in.pipe" : "in.zip";
        environment_.clear();
        if (how.byte_reads)
          environment_ = {{"FAULT_READ_PATH", in}, {"FAULT_READ_PIECE", "1"}};
        if (pipe) feed_pipe(in, bytes);
        run_result r = run(FIELDSUM, {in, "1"});
        if (pipe) TearDownPipe();
        if (row.status == 1 && pipe) {
          EXPECT_EQ(r.output, BANNER +
                                  "\n* Cannot read input file 'in.pipe' * \n" +
                                  sum_report(row.stream_sum));
          EXPECT_EQ(r.status, 2);
        } else if (row.status == 1) {
          EXPECT_EQ(r.output, BANNER + several + sum_report("0.000000"));
          EXPECT_EQ(r.status, 1);
          run_result e = run(FIELDEXT, {in, "out.csv", "1"});
          EXPECT_EQ(e.output, BANNER + several + STAMPS_EXT);
          EXPECT_EQ(e.status, 1);
          EXPECT_EQ(read_file("out.csv"), "");
        } else {
          EXPECT_EQ(r.output, BANNER + sum_report(row.sum));
          EXPECT_EQ(r.status, 0);
        }
      }
    }
  }
}

// A changed byte garbles the text in front of the check that finds it, and
// the garbled text may stop the pass at a record: the run still reports
// the damage, having decoded on to the end of that member or frame.
TEST_F(Compressed, DamageIsNamedAsDamage) {
  const std::string text = numbered_lines();
  for (stored_form form : {GZIP, ZSTD, ZSTD_PIECES}) {
    const std::string bytes = compressed(form, text);
    for (int tenth = 1; tenth < 40; tenth += 2) {
      std::string changed = bytes;
      const std::size_t at = changed.size() * tenth / 40;
      changed[at] = static_cast<char>(changed[at] ^ 0x55);
      write_file("in.csv", changed);
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE("form " + std::to_string(form) + ", byte " +
                     std::to_string(at) + ", threads " + threads);
        use_threads(threads);
        run_result r = run(FIELDSUM, {"in.csv", "2"});
        EXPECT_NE(r.output.find(CANNOT_READ), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("* Number of fields"), std::string::npos);
        EXPECT_EQ(r.output.find("* Record too large"), std::string::npos);
        EXPECT_EQ(r.status, 2);
      }
    }
  }
}

// A record that stops the pass in a whole member or frame is what the run
// reports, though a damaged one follows: the damage is looked for to the
// end of the stop's member alone, which is far longer than what the pass
// and the decoders read ahead. The damage is at the end of the next one,
// which is longer than a read.
TEST_F(Compressed, ARecordStopInAWholeMemberBeforeADamagedOne) {
  std::string first = "1,2\nno second field\n";
  while (first.size() < 8000000) first += "3,4\n";
  for (const bool gzip : {true, false}) {
    write_file(".piece", first);
    const std::string command = gzip ? "gzip -c .piece" : "zstd -q -c .piece";
    const std::string whole = shell(command);
    write_file(".piece", numbered_lines().substr(0, 300000));
    std::string damaged = shell(command);
    const std::size_t at = damaged.size() - 12;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    for (const bool pipe : {false, true}) {
      // And a gzip file in small chunks, as a large one is decoded.
      for (const char* threads : {"1", "4", "4 in chunks"}) {
        SCOPED_TRACE(std::string(gzip ? "gzip" : "zstd") +
                     (pipe ? ", pipe" : ", file") + ", threads " + threads);
        const bool chunks = threads[1] != '\0';
        if (chunks && (pipe || !gzip)) continue;
        environment_.clear();
        if (chunks) environment_ = {{"FAULT_GZIP_CHUNK", "1000"}};
        const std::string in = pipe ? "in.pipe" : "in.csv";
        if (pipe)
          feed_pipe(in, whole + damaged);
        else
          write_file(in, whole + damaged);
        use_threads(std::string(threads, 1));
        run_result r = run(FIELDSUM, {in, "2"});
        if (pipe) TearDownPipe();
        EXPECT_EQ(r.output,
                  BANNER + "\n* Number of fields in file is less than 2 *\n" +
                      sum_report("2.000000"));
        EXPECT_EQ(r.status, 2);
      }
    }
  }
}

// A Ctrl-Z ends the text, but not where its member or frame is damaged:
// the Ctrl-Z may be garbage. Here the text is whole and the check behind
// it wrong, which is found by decoding on to the member's end.
TEST_F(Compressed, ACtrlZInADamagedMember) {
  write_file(".piece", "1,2\n\x1a"
                       "3,4\n");
  // zstd and lz4 hold a frame's last block back until they have checked
  // it; gzip hands it on.
  const struct {
    const char* command;
    std::size_t from_end; // the byte changed, counted from the end
    const char* sum;
  } rows[] = {{"gzip -c", 8, "2.000000"},
              {"zstd -q -c", 1, "0.000000"},
              {"lz4 -q -c", 1, "0.000000"}};
  for (const auto& row : rows) {
    std::string bytes = shell(std::string(row.command) + " .piece");
    const std::size_t at = bytes.size() - row.from_end;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_file("in.csv", bytes);
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(row.command) + ", threads " + threads);
      use_threads(threads);
      run_result r = run(FIELDSUM, {"in.csv", "2"});
      EXPECT_EQ(r.output, BANNER + CANNOT_READ + sum_report(row.sum));
      EXPECT_EQ(r.status, 2);
    }
  }
}

// xz's zero padding behind a stream comes in fours, as xz -t has it:
// padding of another length is damage.
TEST_F(Compressed, XzPaddingInFours) {
  write_file(".piece", "1,2\n3,4\n");
  const std::string stream = shell("xz -c .piece");
  for (const std::size_t zeros : {4, 3}) {
    write_file("in.csv", stream + std::string(zeros, '\0'));
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(zeros) + " zeros, threads " + threads);
      use_threads(threads);
      run_result r = run(FIELDSUM, {"in.csv", "2"});
      EXPECT_EQ(r.output, BANNER + (zeros == 4 ? "" : CANNOT_READ) +
                              sum_report("6.000000"));
      EXPECT_EQ(r.status, zeros == 4 ? 0 : 2);
    }
  }
}

// Standard input is told by its bytes as well, from a file or a pipe.
TEST_F(Compressed, StandardInput) {
  write_file("in.gz", compressed(GZIP, "1,2\r\n3,4\n"));
  run_result r =
      run(FIELDSUM, {"/dev/stdin", "2"}, STDOUT_CAPTURED, path("in.gz"));
  EXPECT_EQ(r.output, BANNER + sum_report("6.000000"));
  EXPECT_EQ(r.status, 0);
  feed_pipe("pipe", compressed(ZSTD_PIECES, "1,2\r\n3,4\n"));
  r = run(FIELDSUM, {"pipe", "2"});
  TearDownPipe();
  EXPECT_EQ(r.output, BANNER + sum_report("6.000000"));
  EXPECT_EQ(r.status, 0);
}

// A member's header is read as the gzip command reads it, whatever fields
// it holds and wherever the reads split it: here every read of the input
// gives one byte, from a file and from a pipe, on one thread and four. A
// header that gzip refuses is a read error behind the text in front; zero
// bytes behind the last member are padding, and anything behind them is
// no member.
TEST_F(Compressed, EveryGzipHeaderSplitAnywhere) {
  const std::string first = "1,2\n3,4\n", second = "5,6\n7";
  // The deflate data and trailer of each text, behind the ten bytes of the
  // header that gzip -n writes.
  const auto deflated = [&](const std::string& text) {
    write_file(".piece", text);
    return shell("gzip -n -c .piece").substr(10);
  };
  const std::string first_body = deflated(first);
  const std::string second_body = deflated(second);
  const auto member = [&](const gzip_header& h, const std::string& body) {
    std::string header = "\x1F\x8B";
    header += static_cast<char>(h.method);
    header += static_cast<char>(h.flags);
    header += std::string("\x01\x02\x03\x04\x00\x03", 6);
    if (h.flags & FEXTRA)
      header += little_endian(static_cast<std::uint32_t>(h.extra.size()), 2) +
                h.extra;
    if (h.flags & FNAME) header += h.name + '\0';
    if (h.flags & FCOMMENT) header += h.comment + '\0';
    if (h.flags & FHCRC)
      header += little_endian(crc32_of(header) ^ (h.wrong_crc ? 1 : 0), 2);
    return header + body;
  };
  std::string extra(300, '\0');
  for (std::size_t i = 0; i < extra.size(); ++i)
    extra[i] = static_cast<char>(i * 7);
  const gzip_header plain{0, "", "", ""};
  const gzip_header named{FNAME, "", "day1.csv", ""};
  const gzip_header every{FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT, extra,
                          "day2.csv", "exported"};
  // Lines of the extract: all; those in front of the second member; the
  // whole ones of both.
  const std::string all =
      lines_of(model::extract_of(first + second, {1}).lines);
  const std::string in_front = first_fields(first);
  const std::string whole = first_fields(first + second);
  const struct {
    const char* name;
    gzip_header header; // of the second member
    std::string behind;
    bool read; // to the end; else a read error
    const std::string& extract;
  } rows[] = {
      {"a name, as the gzip command stores it", named, "", true, all},
      {"a comment", {FCOMMENT, "", "", "a comment"}, "", true, all},
      {"an extra field of 300 bytes", {FEXTRA, extra, "", ""}, "", true, all},
      {"an empty extra field", {FEXTRA, "", "", ""}, "", true, all},
      {"a header CRC", {FHCRC, "", "", ""}, "", true, all},
      {"every field", every, "", true, all},
      {"zero padding behind", named, std::string(700, '\0'), true, all},
      {"a wrong header CRC",
       {FHCRC | FNAME, "", "x", "", true},
       "",
       false,
       in_front},
      {"a reserved flag", {0x20, "", "", ""}, "", false, in_front},
      {"another reserved flag",
       {0x80 | FNAME, "", "x", ""},
       "",
       false,
       in_front},
      {"another method", {0, "", "", "", false, 7}, "", false, in_front},
      {"bytes behind zero padding", named, std::string(9, '\0') + "1", false,
       whole},
  };
  for (const auto& row : rows) {
    const std::string bytes = member(every, first_body) +
                              member(row.header, second_body) + row.behind;
    for (const bool pipe : {false, true}) {
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(row.name) + (pipe ? ", pipe" : ", file") +
                     ", threads " + threads);
        const std::string in = pipe ? "in.pipe" : "in.csv";
        if (pipe)
          feed_pipe(in, bytes);
        else
          write_file(in, bytes);
        use_threads(threads);
        environment_ = {{"FAULT_READ_PATH", in}, {"FAULT_READ_PIECE", "1"}};
        run_result r = run(FIELDEXT, {in, "out.csv", "1"});
        if (pipe) TearDownPipe();
        const std::string message =
            row.read ? "" : "\n* Cannot read input file '" + in + "' * \n";
        EXPECT_EQ(r.output, BANNER + message + STAMPS_EXT);
        EXPECT_EQ(r.status, row.read ? 0 : 2);
        EXPECT_TRUE(same_bytes(read_file("out.csv"), row.extract));
      }
    }
  }
}

} // namespace
