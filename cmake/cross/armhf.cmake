# Linux on armhf, with Debian's arm-linux-gnueabihf cross compiler;
# its programs run here under qemu-arm.
set(FIELDTOOLS_CROSS arm-linux-gnueabihf)
set(FIELDTOOLS_CROSS_QEMU "qemu-arm")
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
