# Linux on i686, with Debian's i686-linux-gnu cross compiler;
# its programs run here as they are.
set(FIELDTOOLS_CROSS i686-linux-gnu)
set(FIELDTOOLS_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
