/*
 * Tells whether the library that decodes a form of input can be used, and in one of two builds
 * loads it for that. Without FIELDTOOLS_LATE_LIBRARIES the libraries are linked in, and the answer
 * depends only on the test hook. With it, a library is opened when first asked about, and the
 * addresses of its calls are kept in a struct of pointers. Functions defined here under the
 * libraries' own names pass the decoders' calls on through those pointers without testing them for
 * null. So decoder_library_loads must have given true for a form before a decoder of it makes its
 * first call, as pass_input sees to.
 */
#include "decode/libraries.h"

#include "test_hooks/fault_points.h"

#ifndef FIELDTOOLS_LATE_LIBRARIES

namespace {

// Linked in, every library is there.
bool loaded(input_form) {
  return true;
}

} // namespace

#else

#include <bzlib.h>
#include <dlfcn.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>
#ifdef FIELDTOOLS_INFLATE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace {

// The calls that the decoders make into each library, by their names.
#define ZSTD_CALLS(CALL)                                                       \
  CALL(ZSTD_createDCtx)                                                        \
  CALL(ZSTD_freeDCtx)                                                          \
  CALL(ZSTD_DCtx_reset)                                                        \
  CALL(ZSTD_DCtx_setParameter)                                                 \
  CALL(ZSTD_decompressStream)                                                  \
  CALL(ZSTD_getErrorCode)                                                      \
  CALL(ZSTD_isError)
// CALL stands for a macro, applied to the names twice: ADDRESS declares a pointer for each, and
// LOOK_UP fills it. A call that a decoder newly makes needs a line in its list and a forwarding
// function below. A liblzma without the threaded decoder fails the look-up, and xz is then a form
// not read.
#define LZMA_CALLS(CALL)                                                       \
  CALL(lzma_stream_decoder_mt)                                                 \
  CALL(lzma_code)                                                              \
  CALL(lzma_end)
#define BZIP2_CALLS(CALL)                                                      \
  CALL(BZ2_bzDecompressInit)                                                   \
  CALL(BZ2_bzDecompress)                                                       \
  CALL(BZ2_bzDecompressEnd)
#define LZ4_CALLS(CALL)                                                        \
  CALL(LZ4F_createDecompressionContext)                                        \
  CALL(LZ4F_freeDecompressionContext)                                          \
  CALL(LZ4F_resetDecompressionContext)                                         \
  CALL(LZ4F_decompress)                                                        \
  CALL(LZ4F_isError)
#ifdef FIELDTOOLS_INFLATE_ISAL
#define INFLATE_CALLS(CALL)                                                    \
  CALL(isal_inflate_init)                                                      \
  CALL(isal_inflate_reset)                                                     \
  CALL(isal_inflate)                                                           \
  CALL(isal_inflate_set_dict)                                                  \
  CALL(crc32_gzip_refl)
#else
// inflateInit2 is a macro of zlib.h around inflateInit2_, so the name with the underscore is the
// one that the library exports.
#define INFLATE_CALLS(CALL)                                                    \
  CALL(inflateInit2_)                                                          \
  CALL(inflateReset)                                                           \
  CALL(inflate)                                                                \
  CALL(inflateEnd)                                                             \
  CALL(crc32_z)
#endif

// NOLINTBEGIN(bugprone-macro-parentheses): each is a call's name.
#define ADDRESS(name) decltype(&::name) name = nullptr;
// Each look-up adds an && to the test of handle, so the chain stops at the first name not found,
// and dlsym is not called where dlopen failed. For bzip2 it begins: handle != nullptr &&
// (BZ2_bzDecompressInit = ...) && (BZ2_bzDecompress = ...).
#define LOOK_UP(name)                                                          \
  &&(name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)))
// NOLINTEND(bugprone-macro-parentheses)

// A library, loaded by its soname with every call it is asked for found,
// or not at all. It stays loaded to the end of the run.
#define LIBRARY(type, soname, CALLS)                                           \
  struct type {                                                                \
    CALLS(ADDRESS)                                                             \
    bool loaded = false;                                                       \
    type() {                                                                   \
      void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);                    \
      loaded = handle != nullptr CALLS(LOOK_UP);                               \
    }                                                                          \
  };                                                                           \
  const type& type##_library() {                                               \
    static const type library;                                                 \
    return library;                                                            \
  }

// Makes a struct zstd and a function zstd_library(), whose static is built at the first call, once
// even where several threads make it: a library that failed to load is not tried again. With
// RTLD_NOW, a function that the library itself cannot resolve fails the dlopen and not a call in
// the midst of decoding.
LIBRARY(zstd, FIELDTOOLS_ZSTD_SONAME, ZSTD_CALLS)
LIBRARY(lzma, FIELDTOOLS_LZMA_SONAME, LZMA_CALLS)
LIBRARY(bzip2, FIELDTOOLS_BZIP2_SONAME, BZIP2_CALLS)
LIBRARY(lz4, FIELDTOOLS_LZ4_SONAME, LZ4_CALLS)
LIBRARY(inflating, FIELDTOOLS_INFLATE_SONAME, INFLATE_CALLS)

bool loaded(input_form form) {
  switch (form) {
  // Both forms hold deflate data, so they share one library.
  case GZIP_INPUT:
  case ZIP_INPUT:
    return inflating_library().loaded;
  case ZSTD_INPUT:
    return zstd_library().loaded;
  case XZ_INPUT:
    return lzma_library().loaded;
  case BZIP2_INPUT:
    return bzip2_library().loaded;
  case LZ4_INPUT:
    return lz4_library().loaded;
  // A form with no case above, such as text, waits on no library.
  default:
    return true;
  }
}

} // namespace

// The decoders call the libraries by their own names: each call goes to
// the address found in the library, loaded before the input's first.
extern "C" {

// The member of the same name is the pointer that dlsym gave, not this function, so the call does
// not come back here. The functions below work alike.
ZSTD_DCtx* ZSTD_createDCtx() {
  return zstd_library().ZSTD_createDCtx();
}
size_t ZSTD_freeDCtx(ZSTD_DCtx* context) {
  return zstd_library().ZSTD_freeDCtx(context);
}
size_t ZSTD_DCtx_reset(ZSTD_DCtx* context, ZSTD_ResetDirective reset) {
  return zstd_library().ZSTD_DCtx_reset(context, reset);
}
size_t ZSTD_DCtx_setParameter(ZSTD_DCtx* context, ZSTD_dParameter parameter,
                              int value) {
  return zstd_library().ZSTD_DCtx_setParameter(context, parameter, value);
}
// ZSTD_DStream is zstd's other name for ZSTD_DCtx, so a context from ZSTD_createDCtx can be passed
// here.
size_t ZSTD_decompressStream(ZSTD_DStream* stream, ZSTD_outBuffer* output,
                             ZSTD_inBuffer* input) {
  return zstd_library().ZSTD_decompressStream(stream, output, input);
}
ZSTD_ErrorCode ZSTD_getErrorCode(size_t result) {
  return zstd_library().ZSTD_getErrorCode(result);
}
unsigned ZSTD_isError(size_t result) {
  return zstd_library().ZSTD_isError(result);
}

// noexcept repeats the declaration in lzma.h, from which a definition may not differ.
lzma_ret lzma_stream_decoder_mt(lzma_stream* stream,
                                const lzma_mt* options) noexcept {
  return lzma_library().lzma_stream_decoder_mt(stream, options);
}
lzma_ret lzma_code(lzma_stream* stream, lzma_action action) noexcept {
  return lzma_library().lzma_code(stream, action);
}
void lzma_end(lzma_stream* stream) noexcept {
  lzma_library().lzma_end(stream);
}

int BZ2_bzDecompressInit(bz_stream* stream, int verbosity, int small) {
  return bzip2_library().BZ2_bzDecompressInit(stream, verbosity, small);
}
int BZ2_bzDecompress(bz_stream* stream) {
  return bzip2_library().BZ2_bzDecompress(stream);
}
int BZ2_bzDecompressEnd(bz_stream* stream) {
  return bzip2_library().BZ2_bzDecompressEnd(stream);
}

LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx** context,
                                                 unsigned version) {
  return lz4_library().LZ4F_createDecompressionContext(context, version);
}
LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx* context) {
  return lz4_library().LZ4F_freeDecompressionContext(context);
}
void LZ4F_resetDecompressionContext(LZ4F_dctx* context) {
  lz4_library().LZ4F_resetDecompressionContext(context);
}
// Both sizes go in as the room and the bytes offered and come out as the text written and the
// bytes used, so the caller's own pointers are handed on for the library to write through.
size_t LZ4F_decompress(LZ4F_dctx* context, void* text, size_t* text_size,
                       const void* bytes, size_t* bytes_size,
                       const LZ4F_decompressOptions_t* options) {
  return lz4_library().LZ4F_decompress(context, text, text_size, bytes,
                                       bytes_size, options);
}
unsigned LZ4F_isError(LZ4F_errorCode_t result) {
  return lz4_library().LZ4F_isError(result);
}

#ifdef FIELDTOOLS_INFLATE_ISAL
void isal_inflate_init(inflate_state* state) {
  inflating_library().isal_inflate_init(state);
}
void isal_inflate_reset(inflate_state* state) {
  inflating_library().isal_inflate_reset(state);
}
int isal_inflate(inflate_state* state) {
  return inflating_library().isal_inflate(state);
}
int isal_inflate_set_dict(inflate_state* state, uint8_t* dict,
                          uint32_t dict_len) {
  return inflating_library().isal_inflate_set_dict(state, dict, dict_len);
}
uint32_t crc32_gzip_refl(uint32_t crc, const unsigned char* bytes,
                         uint64_t size) {
  return inflating_library().crc32_gzip_refl(crc, bytes, size);
}
#else
// The inflateInit2 macro fills in version and stream_size from the zlib.h of the build. The loaded
// library compares them with its own and refuses a stream that does not fit, so they must be
// passed on unchanged.
int inflateInit2_(z_streamp stream, int window_bits, const char* version,
                  int stream_size) {
  return inflating_library().inflateInit2_(stream, window_bits, version,
                                           stream_size);
}
int inflateReset(z_streamp stream) {
  return inflating_library().inflateReset(stream);
}
int inflate(z_streamp stream, int flush) {
  return inflating_library().inflate(stream, flush);
}
int inflateEnd(z_streamp stream) {
  return inflating_library().inflateEnd(stream);
}
// gzip_crc32 ends up here, so even a CRC taken without any inflate needs the library loaded first.
uLong crc32_z(uLong crc, const Bytef* bytes, z_size_t size) {
  return inflating_library().crc32_z(crc, bytes, size);
}
#endif

} // extern "C"

#endif

// The hook is asked first: where it says that the library is missing, && stops there and nothing
// is opened. Otherwise, in the build that loads late, the question itself loads the library, which
// makes this the step that readies the forwarding functions and not a mere query. On false,
// pass_input turns the form into UNREAD_INPUT and makes no decoder.
bool decoder_library_loads(input_form form) {
  // cppcheck-suppress knownConditionTrueFalse
  return !fault_point::library_missing() && loaded(form);
}
