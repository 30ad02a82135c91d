# Cross-compiles for 64-bit Arm Linux (Debian: g++-aarch64-linux-gnu), tested under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FRESHSIG_CROSS_TRIPLET aarch64-linux-gnu)
set(FRESHSIG_QEMU aarch64)
# The return addresses signed by -mbranch-protection are checked with qemu's own cipher, not
# the architecture's QARMA, which it computes slowly in software: runs are 15 times as fast.
set(FRESHSIG_QEMU_OPTIONS -cpu max,pauth-impdef=on)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
