# The libraries that decode compressed inputs: libzstd for zstd, and for
# gzip ISA-L's inflate where Debian packages it for the target, zlib's
# elsewhere. Gives the target fieldtools_decoders and INFLATE_SOURCE, the
# source of the gzip decoder.
set(FIELDTOOLS_INFLATE "" CACHE STRING
  "The gzip decoder: isal or zlib; empty takes ISA-L where it is installed")

find_path(ZSTD_INCLUDE_DIR zstd.h)
find_library(ZSTD_LIBRARY zstd)
if(NOT ZSTD_INCLUDE_DIR OR NOT ZSTD_LIBRARY)
  message(FATAL_ERROR "libzstd, which reads zstd inputs, is missing: "
    "install the Debian package libzstd-dev (sh packaging/deps build)")
endif()

set(inflate ${FIELDTOOLS_INFLATE})
if(NOT inflate)
  find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
  find_library(ISAL_LIBRARY isal)
  if(ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
    set(inflate isal)
  else()
    set(inflate zlib)
  endif()
endif()

add_library(fieldtools_decoders INTERFACE)
target_include_directories(fieldtools_decoders SYSTEM INTERFACE ${ZSTD_INCLUDE_DIR})
target_link_libraries(fieldtools_decoders INTERFACE ${ZSTD_LIBRARY})
if(inflate STREQUAL isal)
  find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
  find_library(ISAL_LIBRARY isal)
  if(NOT ISAL_INCLUDE_DIR OR NOT ISAL_LIBRARY)
    message(FATAL_ERROR "ISA-L, asked for to read gzip inputs, is missing: "
      "install the Debian package libisal-dev")
  endif()
  target_include_directories(fieldtools_decoders SYSTEM INTERFACE ${ISAL_INCLUDE_DIR})
  target_link_libraries(fieldtools_decoders INTERFACE ${ISAL_LIBRARY})
  set(INFLATE_SOURCE inflate_isal.cpp)
elseif(inflate STREQUAL zlib)
  find_package(ZLIB REQUIRED)
  target_link_libraries(fieldtools_decoders INTERFACE ZLIB::ZLIB)
  set(INFLATE_SOURCE inflate_zlib.cpp)
else()
  message(FATAL_ERROR "FIELDTOOLS_INFLATE is isal or zlib, not ${inflate}")
endif()
message(STATUS "gzip inputs are decoded with ${inflate}")
