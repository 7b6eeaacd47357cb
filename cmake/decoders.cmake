# The libraries that decode compressed inputs: libzstd for zstd, liblzma
# for xz, libbz2 for bzip2, liblz4 for lz4, and for gzip ISA-L's inflate
# where Debian packages it for the build, zlib's elsewhere. Gives the
# target fieldtools_decoders, which links them; fieldtools_decoder_calls,
# what the decoders are built with: the libraries linked, or where the
# programs load them late (FIELDTOOLS_LATE_LIBRARIES) their headers and
# names alone; and INFLATE_SOURCE, the source of the gzip decoder.
#
# A cross build, for Windows or another architecture, and a static one
# build libzstd's decoder, zlib's inflate, liblzma, libbz2 and liblz4
# themselves, from the sources
# that Debian ships, pinned by their SHA-256 as Debian's index of sources
# gives them: Debian has no libzstd for mingw-w64, a library of another
# architecture installs beside this machine's only at the very same
# version, and Debian has no static ISA-L. Their licences go with the
# programs: DECODER_LICENSES names them.
set(FIELDTOOLS_INFLATE "" CACHE STRING
  "The gzip decoder: isal or zlib; empty takes ISA-L where it is installed")
if(CMAKE_CROSSCOMPILING OR FIELDTOOLS_STATIC)
  set(bundled_by_default ON)
else()
  set(bundled_by_default OFF)
endif()
option(FIELDTOOLS_BUNDLED_DECODERS
  "Build libzstd's decoder and zlib's inflate from Debian's pinned sources"
  ${bundled_by_default})

add_library(fieldtools_decoders INTERFACE)
add_library(fieldtools_decoder_headers INTERFACE)
add_library(fieldtools_decoder_calls INTERFACE)

if(FIELDTOOLS_BUNDLED_DECODERS)
  enable_language(C)
  # Downloaded once into the source tree's build folder, for every build.
  set(archives ${PROJECT_SOURCE_DIR}/build/sources)
  set(unpacked ${CMAKE_BINARY_DIR}/decoder_sources)
  function(debian_source file directory sha256 into)
    set(archive ${archives}/${file})
    if(NOT EXISTS ${archive})
      file(DOWNLOAD http://deb.debian.org/debian/${directory}/${file} ${archive}
        EXPECTED_HASH SHA256=${sha256} STATUS status)
      list(GET status 0 code)
      if(NOT code EQUAL 0)
        file(REMOVE ${archive})
        message(FATAL_ERROR "${file} could not be had from Debian: ${status}")
      endif()
    endif()
    file(SHA256 ${archive} got)
    if(NOT got STREQUAL sha256)
      message(FATAL_ERROR "${archive} is not the pinned one: remove it")
    endif()
    if(NOT EXISTS ${unpacked}/${into})
      file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${unpacked})
    endif()
  endfunction()
  debian_source(libzstd_1.5.4+dfsg2.orig.tar.xz pool/main/libz/libzstd
    8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953 zstd-1.5.4)
  debian_source(zlib_1.2.13.dfsg.orig.tar.bz2 pool/main/z/zlib
    71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1 zlib-1.2.13.dfsg)
  debian_source(xz-utils_5.4.1.orig.tar.xz pool/main/x/xz-utils
    5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5 xz-5.4.1)
  debian_source(bzip2_1.0.8.orig.tar.gz pool/main/b/bzip2
    ab5a03176ee106d3f0fa90e381da478ddae405918153cca248e682cd0c4a2269 bzip2-1.0.8)
  debian_source(lz4_1.9.4.orig.tar.gz pool/main/l/lz4
    0b0e3aa07c8c063ddf40b082bdf7e37a1562bda40a0ff5272957f3e987e0e54b lz4-1.9.4)
  set(zstd ${unpacked}/zstd-1.5.4/lib)
  set(zlib ${unpacked}/zlib-1.2.13.dfsg)
  set(xz ${unpacked}/xz-5.4.1)
  set(bzip2 ${unpacked}/bzip2-1.0.8)
  set(lz4 ${unpacked}/lz4-1.9.4/lib)
  # The decoder alone, in C, without the x86-64 assembly of its Huffman
  # decoding, which no cross target runs.
  add_library(bundled_zstd STATIC
    ${zstd}/common/entropy_common.c ${zstd}/common/error_private.c
    ${zstd}/common/fse_decompress.c ${zstd}/common/xxhash.c
    ${zstd}/common/zstd_common.c ${zstd}/decompress/huf_decompress.c
    ${zstd}/decompress/zstd_ddict.c ${zstd}/decompress/zstd_decompress.c
    ${zstd}/decompress/zstd_decompress_block.c)
  target_compile_definitions(bundled_zstd PRIVATE ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_)
  target_include_directories(bundled_zstd SYSTEM PUBLIC ${zstd})
  add_library(bundled_zlib STATIC
    ${zlib}/adler32.c ${zlib}/crc32.c ${zlib}/inffast.c ${zlib}/inflate.c
    ${zlib}/inftrees.c ${zlib}/zutil.c)
  target_include_directories(bundled_zlib SYSTEM PUBLIC ${zlib})
  add_library(bundled_bzip2 STATIC
    ${bzip2}/blocksort.c ${bzip2}/bzlib.c ${bzip2}/compress.c
    ${bzip2}/crctable.c ${bzip2}/decompress.c ${bzip2}/huffman.c
    ${bzip2}/randtable.c)
  target_include_directories(bundled_bzip2 SYSTEM PUBLIC ${bzip2})
  add_library(bundled_lz4 STATIC
    ${lz4}/lz4.c ${lz4}/lz4frame.c ${lz4}/lz4hc.c ${lz4}/xxhash.c)
  target_include_directories(bundled_lz4 SYSTEM PUBLIC ${lz4})
  # liblzma as xz's own CMake build makes it, without the programs, the
  # tests and the install rules that come with that build.
  file(GLOB lzma_sources ${xz}/src/liblzma/*/*.c)
  list(FILTER lzma_sources EXCLUDE REGEX "(_small|_tablegen|microlzma_[a-z]*)\\.c$")
  add_library(bundled_lzma STATIC ${lzma_sources}
    ${xz}/src/common/tuklib_cpucores.c ${xz}/src/common/tuklib_physmem.c)
  target_compile_definitions(bundled_lzma PUBLIC LZMA_API_STATIC)
  target_compile_definitions(bundled_lzma PRIVATE
    HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256 HAVE_DECODERS
    HAVE_DECODER_ARM HAVE_DECODER_ARMTHUMB HAVE_DECODER_ARM64
    HAVE_DECODER_DELTA HAVE_DECODER_IA64 HAVE_DECODER_LZMA1
    HAVE_DECODER_LZMA2 HAVE_DECODER_POWERPC HAVE_DECODER_SPARC
    HAVE_DECODER_X86 HAVE_ENCODERS HAVE_ENCODER_ARM HAVE_ENCODER_ARMTHUMB
    HAVE_ENCODER_ARM64 HAVE_ENCODER_DELTA HAVE_ENCODER_IA64
    HAVE_ENCODER_LZMA1 HAVE_ENCODER_LZMA2 HAVE_ENCODER_POWERPC
    HAVE_ENCODER_SPARC HAVE_ENCODER_X86 HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4
    HAVE_MF_HC3 HAVE_MF_HC4 HAVE_LZIP_DECODER HAVE_STDBOOL_H HAVE__BOOL
    HAVE_STDINT_H HAVE_INTTYPES_H _GNU_SOURCE
    $<$<BOOL:${WIN32}>:MYTHREAD_VISTA>
    $<$<NOT:$<BOOL:${WIN32}>>:MYTHREAD_POSIX HAVE_CLOCK_GETTIME
      HAVE_CLOCK_MONOTONIC HAVE_PTHREAD_CONDATTR_SETCLOCK>
    $<$<STREQUAL:${CMAKE_C_BYTE_ORDER},BIG_ENDIAN>:WORDS_BIGENDIAN>)
  target_include_directories(bundled_lzma SYSTEM PUBLIC ${xz}/src/liblzma/api)
  target_include_directories(bundled_lzma PRIVATE ${xz}/src/common
    ${xz}/src/liblzma/common ${xz}/src/liblzma/check ${xz}/src/liblzma/lz
    ${xz}/src/liblzma/rangecoder ${xz}/src/liblzma/lzma
    ${xz}/src/liblzma/delta ${xz}/src/liblzma/simple)
  find_package(Threads REQUIRED)
  target_link_libraries(bundled_lzma PRIVATE Threads::Threads)
  foreach(library bundled_zstd bundled_zlib bundled_bzip2 bundled_lz4
      bundled_lzma)
    # Their code, built with its own warnings, which are not ours to make
    # errors.
    set_target_properties(${library} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
  target_link_libraries(fieldtools_decoders INTERFACE bundled_zstd bundled_zlib
    bundled_lzma bundled_bzip2 bundled_lz4)
  target_link_libraries(fieldtools_decoder_calls INTERFACE fieldtools_decoders)
  set(DECODER_LICENSES
    zstd ${zstd}/../LICENSE BSD-3-clause "Meta Platforms, Inc. and affiliates"
    zlib ${zlib}/LICENSE Zlib "1995-2022 Jean-loup Gailly and Mark Adler"
    xz ${xz}/COPYING public-domain "Lasse Collin and the other authors of liblzma"
    bzip2 ${bzip2}/LICENSE BSD-4-clause-like "1996-2019 Julian R Seward"
    lz4 ${lz4}/LICENSE BSD-2-clause "2011-2020 Yann Collet")
  set(INFLATE_SOURCE gzip_zlib.cpp)
  message(STATUS "Compressed inputs are decoded with libzstd, zlib, liblzma, "
    "libbz2 and liblz4, built here")
  return()
endif()

# A static build links the static libraries alone; Debian has none of
# ISA-L.
if(FIELDTOOLS_STATIC)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
# Finds a library by its header and its name, into PREFIX_INCLUDE_DIR and
# PREFIX_LIBRARY.
macro(find_decoder prefix header name)
  find_path(${prefix}_INCLUDE_DIR ${header})
  find_library(${prefix}_LIBRARY ${name})
endmacro()

# Links the decoders with a library found so; a missing one is an error
# that says what it is for and names its Debian package.
function(link_decoder prefix what package)
  if(NOT ${prefix}_INCLUDE_DIR OR NOT ${prefix}_LIBRARY)
    message(FATAL_ERROR "${what} is missing: install the Debian package "
      "${package} (sh packaging/deps build)")
  endif()
  target_include_directories(fieldtools_decoder_headers SYSTEM INTERFACE
    ${${prefix}_INCLUDE_DIR})
  target_link_libraries(fieldtools_decoders INTERFACE fieldtools_decoder_headers
    ${${prefix}_LIBRARY})
endfunction()

# The name a shared library is loaded by, for the programs that load it
# late, as its dynamic section gives it.
function(library_soname prefix library)
  if(NOT FIELDTOOLS_STATIC)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
      OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
    string(REGEX MATCH "SONAME +([^\n]+)" found "${dynamic}")
    if(failed OR NOT found)
      message(FATAL_ERROR "${library} has no soname to be loaded by")
    endif()
    target_compile_definitions(fieldtools_decoder_headers INTERFACE
      FIELDTOOLS_${prefix}_SONAME="${CMAKE_MATCH_1}")
  endif()
endfunction()

find_decoder(ZSTD zstd.h zstd)
link_decoder(ZSTD "libzstd, which reads zstd inputs," libzstd-dev)
library_soname(ZSTD ${ZSTD_LIBRARY})
find_decoder(LZMA lzma.h lzma)
link_decoder(LZMA "liblzma, which reads xz inputs," liblzma-dev)
library_soname(LZMA ${LZMA_LIBRARY})
find_decoder(BZIP2 bzlib.h bz2)
link_decoder(BZIP2 "libbz2, which reads bzip2 inputs," libbz2-dev)
library_soname(BZIP2 ${BZIP2_LIBRARY})
find_decoder(LZ4 lz4frame.h lz4)
link_decoder(LZ4 "liblz4, which reads lz4 inputs," liblz4-dev)
library_soname(LZ4 ${LZ4_LIBRARY})

set(inflate ${FIELDTOOLS_INFLATE})
find_decoder(ISAL isa-l/igzip_lib.h isal)
if(NOT inflate)
  if(ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
    set(inflate isal)
  else()
    set(inflate zlib)
  endif()
endif()
if(inflate STREQUAL isal)
  link_decoder(ISAL "ISA-L, asked for to read gzip inputs," libisal-dev)
  library_soname(INFLATE ${ISAL_LIBRARY})
  target_compile_definitions(fieldtools_decoder_headers INTERFACE
    FIELDTOOLS_INFLATE_ISAL)
  set(INFLATE_SOURCE gzip_isal.cpp)
elseif(inflate STREQUAL zlib)
  find_package(ZLIB)
  if(NOT ZLIB_FOUND)
    message(FATAL_ERROR "zlib, which reads gzip inputs, is missing: "
      "install the Debian package zlib1g-dev (sh packaging/deps build)")
  endif()
  target_link_libraries(fieldtools_decoders INTERFACE ZLIB::ZLIB)
  library_soname(INFLATE ${ZLIB_LIBRARY})
  set(INFLATE_SOURCE gzip_zlib.cpp)
else()
  message(FATAL_ERROR "FIELDTOOLS_INFLATE is isal or zlib, not ${inflate}")
endif()

# A run on text needs none of the libraries: the programs built against
# the shared ones load each the first time an input needs it
# (decode/libraries.cpp).
if(FIELDTOOLS_STATIC)
  set(late_by_default OFF)
else()
  set(late_by_default ON)
endif()
option(FIELDTOOLS_LATE_LIBRARIES
  "Load each decoder's shared library the first time an input needs it"
  ${late_by_default})
if(FIELDTOOLS_LATE_LIBRARIES)
  target_link_libraries(fieldtools_decoder_calls INTERFACE
    fieldtools_decoder_headers ${CMAKE_DL_LIBS})
  target_compile_definitions(fieldtools_decoder_calls INTERFACE
    FIELDTOOLS_LATE_LIBRARIES)
  set(when "as an input first needs one")
else()
  target_link_libraries(fieldtools_decoder_calls INTERFACE fieldtools_decoders)
  set(when "linked")
endif()
message(STATUS "Compressed inputs are decoded with libzstd and ${inflate}, ${when}")
