# Cross-compiles for IBM Z Linux (Debian: g++-s390x-linux-gnu), tested under qemu-user: the
# big-endian one of Debian's architectures.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(FRESHSIG_CROSS_TRIPLET s390x-linux-gnu)
set(FRESHSIG_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
