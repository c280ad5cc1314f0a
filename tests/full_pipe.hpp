// Pipes filled to the brim, so that the next write blocks, or fails at once
// on a descriptor that does not block. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

// On the open file description, so a child given a copy of fd shares it.
inline void makeNonBlocking(int fd) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl is variadic in POSIX
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) std::abort();
}

// Fills the pipe that fd writes to; returns how much it took. fd's flags are
// as they were afterwards.
inline std::size_t fillPipe(int fd) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl is variadic in POSIX
    const int flags = fcntl(fd, F_GETFL);
    makeNonBlocking(fd);
    const std::string block(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n = 0; (n = write(fd, block.data(), block.size())) > 0;) {
        filled += static_cast<std::size_t>(n);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl is variadic in POSIX
    if (fcntl(fd, F_SETFL, flags) != 0) std::abort();
    return filled;
}
