#include "platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"

namespace {

// A stand-in for the system's write: takes what each scripted reply says.
struct ScriptedWrite {
    std::vector<Written> replies;
    std::string delivered;
    std::size_t calls = 0;

    Written operator()(std::string_view rest) {
        if (calls == replies.size()) return Written{};  // a runaway loop ends here
        const Written reply = replies[calls++];
        delivered += rest.substr(0, reply.count);
        return reply;
    }
};

struct WriteCase {
    const char* what;
    std::vector<Written> replies;
    std::string delivered;
    std::size_t calls;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.what;
}

class WriteAll : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAll, ResumesRetriesOrStops) {
    ScriptedWrite write{GetParam().replies, {}, 0};
    writeAll(std::string_view("abcdefgh"), std::ref(write));
    EXPECT_EQ(write.delivered, GetParam().delivered);
    EXPECT_EQ(write.calls, GetParam().calls);
}

constexpr Written took(std::size_t count) {
    return Written{count, false};
}
constexpr Written failed{0, false};
constexpr Written interrupted{0, true};

INSTANTIATE_TEST_SUITE_P(
    Replies, WriteAll,
    testing::Values(WriteCase{"wholeAtOnce", {took(8)}, "abcdefgh", 1},
                    WriteCase{"shortWritesResumed", {took(3), took(1), took(4)}, "abcdefgh", 3},
                    WriteCase{"tookNothingStops", {took(3), took(0), took(5)}, "abc", 2},
                    WriteCase{"failureStops", {failed, took(8)}, "", 1},
                    WriteCase{"interruptedRetried",
                              {interrupted, took(5), interrupted, took(3)},
                              "abcdefgh",
                              4},
                    WriteCase{"overReportEnds", {took(99)}, "abcdefgh", 1}),
    caseName<WriteCase>);

TEST(WriteAll, WritesNothingForAnEmptyText) {
    ScriptedWrite write{{took(1)}, {}, 0};
    writeAll(std::string_view(), std::ref(write));
    EXPECT_EQ(write.calls, 0U);
}

TEST(Tasks, StartReturnsBeforeTheTaskRunsAndJoinWaitsForIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Plain bool: only the join orders the task's write before the read below.
    bool ranAfterRelease = false;

    // Run on the caller, this task would time out before anything released it.
    startTask([released, &ranAfterRelease] {
        const auto waited = released.wait_for(std::chrono::seconds(10));
        ranAfterRelease = waited == std::future_status::ready;
    });
    release.set_value();
    joinTasks();

    EXPECT_TRUE(ranAfterRelease);
}

}  // namespace
