# Cross-compiles for 64-bit Arm Linux (Debian: g++-aarch64-linux-gnu), tested under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FRESHSIG_CROSS_TRIPLET aarch64-linux-gnu)
set(FRESHSIG_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
