# Linux on s390x, with Debian's s390x-linux-gnu cross compiler;
# its programs run here under qemu-s390x.
set(FIELDTOOLS_CROSS s390x-linux-gnu)
set(FIELDTOOLS_CROSS_QEMU "qemu-s390x")
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
