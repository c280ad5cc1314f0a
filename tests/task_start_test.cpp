// Starting a task when no memory can be had for its thread. A program of its
// own, because it replaces the allocator for everything linked into it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include "platform.hpp"

namespace {

// Global, because the replaced operator new below is.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): see above
std::atomic<bool> allocationFails{false};

}  // namespace

// The allocator itself: malloc and free are what it is made of.
// NOLINTBEGIN(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
void* operator new(std::size_t size) {
    if (!allocationFails) {
        if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}
// NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)

namespace {

TEST(StartTask, RunsTheTaskOnTheCallerWhenNoMemoryCanBeHad) {
    struct Record {
        bool ran = false;
        std::thread::id where;
        // Run inside the handler of the failed start, the task would find its
        // exception still there, holding memory the task may need.
        bool exceptionInFlight = false;
    } record;
    // One pointer: small enough to be copied without allocating.
    const std::function<void()> task = [&record] {
        record.ran = true;
        record.where = std::this_thread::get_id();
        record.exceptionInFlight = std::current_exception() != nullptr;
    };

    bool escaped = false;
    allocationFails = true;
    try {
        startTask(task);
    } catch (...) {
        escaped = true;
    }
    allocationFails = false;
    joinTasks();

    EXPECT_FALSE(escaped) << "the failed start reached the caller";
    EXPECT_TRUE(record.ran);
    EXPECT_EQ(record.where, std::this_thread::get_id());
    EXPECT_FALSE(record.exceptionInFlight) << "the task ran inside the failed start's handler";
}

}  // namespace
