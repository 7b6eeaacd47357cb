# Cross-compiling for another Linux architecture with Debian's cross
# compilers; included by the toolchain file of each target, which sets
# FIELDTOOLS_CROSS to the target's triplet (aarch64-linux-gnu) and
# FIELDTOOLS_CROSS_QEMU to the qemu-user program that runs its programs
# here (empty where they run as they are).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${FIELDTOOLS_CROSS}")
set(CMAKE_C_COMPILER ${FIELDTOOLS_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${FIELDTOOLS_CROSS}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${FIELDTOOLS_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest and gtest_discover_tests run the target's programs through it.
if(FIELDTOOLS_CROSS_QEMU)
  find_program(FIELDTOOLS_QEMU ${FIELDTOOLS_CROSS_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FIELDTOOLS_QEMU})
endif()
