# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu; tests run under qemu-s390x.
set(TOMAREL_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-common.cmake)
