# Linux on aarch64, with Debian's aarch64-linux-gnu cross compiler;
# its programs run here under qemu-aarch64.
set(FIELDTOOLS_CROSS aarch64-linux-gnu)
set(FIELDTOOLS_CROSS_QEMU "qemu-aarch64")
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
